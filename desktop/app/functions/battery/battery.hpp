#pragma once
// Battery health: charge, wear, cycles, capacities, temperature, power source and time estimates.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/core/runtime/runtime.hpp"
#include "app/functions/probe/probe.hpp"
#include "app/functions/system/system.hpp"

namespace functions::battery {

struct Details {
  std::optional<double> temperature_c;
  std::optional<std::int64_t> time_to_empty_min;  // 1 to 65534
  std::optional<std::int64_t> time_to_full_min;   // 1 to 65534
  std::optional<std::int64_t> design_capacity_mah;
  std::optional<std::int64_t> full_charge_capacity_mah;
  std::optional<std::int64_t> percent;  // the registry's charge, at most 100
  bool charging = false;
  bool external_power = false;
  bool operator==(const Details&) const = default;
};

// The first `"key" = digits` of an ioreg listing, and whether `"key" = Yes` occurs.
std::optional<std::int64_t> read_number(std::string_view text, std::string_view key);
bool read_flag(std::string_view text, std::string_view key);
Details parse_ioreg_details(std::string_view text);

// {"present": false}, or the whole result of a present battery.
nlohmann::json health_result(const functions::system::BatteryReading& observation, const Details& details,
                             std::optional<std::int64_t> charge_percent);

// What the result is made of.
struct Reading {
  functions::system::BatteryReading observation;
  Details details;
  std::optional<std::int64_t> charge_percent;
};

class Source {
 public:
  virtual ~Source() = default;
  virtual Reading read() const = 0;
};

// ioreg, then pmset when there is a battery.
class MacSource final : public Source {
 public:
  explicit MacSource(const probe::Prober& prober) : prober_(prober) {}
  Reading read() const override;

 private:
  const probe::Prober& prober_;
};

// The battery's power-supply folder and the mains or USB supplies next to it, below `root`.
class LinuxSource final : public Source {
 public:
  explicit LinuxSource(std::filesystem::path root = "/") : root_(std::move(root)) {}
  Reading read() const override;

 private:
  std::filesystem::path root_;
};

std::shared_ptr<const Source> this_system();

class BatteryHealth final : public core::runtime::Builtin {
 public:
  explicit BatteryHealth(std::shared_ptr<const Source> source = this_system()) : source_(std::move(source)) {}
  core::runtime::BuiltinResult run(const nlohmann::json& params) const override;

 private:
  std::shared_ptr<const Source> source_;
};

}  // namespace functions::battery
