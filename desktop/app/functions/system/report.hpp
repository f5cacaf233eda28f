#pragma once
// The results of the health scan, device info, memory pressure and disk space, made from
// readings alone (no tool runs here), so every rule is a pure function.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/functions/system/system.hpp"

namespace functions::system {

// x to one decimal: ×10, nearest whole number with halves away from zero, ÷10.
double round1(double x);
// KiB as decimal gigabytes (KiB × 1024 ÷ 10^9), to one decimal.
double kib_to_gb1(std::uint64_t kib);
// The shortest text that reads back as `x`, without a trailing ".0" (4.0 → "4", 12.5 → "12.5").
std::string shortest(double x);

// An attention item of the health report; "crit" orders before "warn".
struct Attention {
  std::string severity;
  std::string area;
  std::string summary;
  bool operator==(const Attention&) const = default;
};

// "critical" below 15, "warn" from 15 to 39, "normal" from 40 or when unknown.
std::string memory_pressure_word(std::optional<std::int64_t> level);
// "good" from -60 dBm, "fair" from -75, "poor" below; "none" unless on a Wi-Fi with a signal.
std::string wifi_quality(std::string_view connection, std::optional<std::int64_t> dbm);

// The items in report order, and the score they leave (0 to 100).
std::vector<Attention> attention_items(const Observations& o, std::int64_t& score);
// The health report; `scanned_at` is the scan's time as ISO 8601 text.
nlohmann::json summarize(const Observations& o, std::string_view scanned_at);

// What device info is made of.
struct DeviceReading {
  Hardware hardware;
  // The model identifier when the hardware report has none (sysctl hw.model).
  std::optional<std::string> model_id;
  std::optional<std::string> os_version;
  // Physical memory in bytes, when the hardware report gives no size.
  std::optional<std::int64_t> memory_bytes;
  std::optional<std::int64_t> boot_time_s;
  std::optional<std::uint64_t> startup_total_kb;
  bool operator==(const DeviceReading&) const = default;
};
nlohmann::json device_info(const DeviceReading& r, std::int64_t now_s);

// What memory pressure is made of.
struct MemoryReading {
  std::optional<std::uint64_t> memory_bytes;
  std::optional<std::int64_t> level;
  std::optional<double> swap_used_gb;  // GiB
  std::optional<VmStat> vm;
  bool operator==(const MemoryReading&) const = default;
};
nlohmann::json memory_pressure(const MemoryReading& r);

// One mounted volume as disk space lists it.
struct Volume {
  std::string name;
  bool is_startup = false;
  std::uint64_t total_kb = 0;
  std::uint64_t free_kb = 0;
  bool operator==(const Volume&) const = default;
};
nlohmann::json disk_space(const std::vector<Volume>& volumes);

}  // namespace functions::system
