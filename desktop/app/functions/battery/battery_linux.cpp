// The battery of a Linux system from its power-supply class: the same reading the Mac's registry
// gives, in the same units (minutes, milliampere-hours, degrees Celsius).
#include <algorithm>

#include "app/functions/battery/battery.hpp"
#include "app/functions/system/source.hpp"

namespace functions::battery {

namespace fs = std::filesystem;
using functions::system::sysfs_value;

namespace {

std::optional<std::int64_t> number(const fs::path& dir, const char* name) {
  const auto t = sysfs_value(dir / name);
  return t ? functions::system::read_i64(*t) : std::nullopt;
}

// Micro-ampere-hours as milliampere-hours; a supply that counts energy instead (micro-watt-hours)
// is converted at its design minimum voltage.
std::optional<std::int64_t> mah(const fs::path& dir, const char* charge, const char* energy) {
  if (const auto uah = number(dir, charge)) return *uah / 1000;
  const auto uwh = number(dir, energy);
  const auto uv = number(dir, "voltage_min_design");
  if (!uwh || !uv || *uv <= 0) return std::nullopt;
  return static_cast<std::int64_t>(static_cast<double>(*uwh) / static_cast<double>(*uv) * 1000.0);
}

std::optional<std::int64_t> minutes(const fs::path& dir, const char* now, const char* avg) {
  auto s = number(dir, now);
  if (!s) s = number(dir, avg);
  if (!s || *s / 60 < 1 || *s / 60 > 65534) return std::nullopt;
  return *s / 60;
}

}  // namespace

Reading LinuxSource::read() const {
  Reading r;
  const auto supply = functions::system::battery_supply(root_);
  if (!supply) return r;
  r.observation = functions::system::battery_reading(*supply);
  r.charge_percent = r.observation.percent;
  Details& d = r.details;
  if (const auto t = number(*supply, "temp")) d.temperature_c = static_cast<double>(*t) / 10.0;  // tenths of a degree
  d.time_to_empty_min = minutes(*supply, "time_to_empty_now", "time_to_empty_avg");
  d.time_to_full_min = minutes(*supply, "time_to_full_now", "time_to_full_avg");
  d.design_capacity_mah = mah(*supply, "charge_full_design", "energy_full_design");
  d.full_charge_capacity_mah = mah(*supply, "charge_full", "energy_full");
  d.percent = r.observation.percent;
  const auto status = sysfs_value(*supply / "status");
  d.charging = status == "Charging";
  // On a charger when a mains or USB supply is online; without one, when the battery is not draining.
  bool any_supply = false;
  std::error_code ec;
  for (fs::directory_iterator it(root_ / "sys/class/power_supply", ec), end; !ec && it != end; it.increment(ec)) {
    const auto type = sysfs_value(it->path() / "type");
    if (type != "Mains" && type != "USB") continue;
    any_supply = true;
    if (sysfs_value(it->path() / "online") == "1") d.external_power = true;
  }
  if (!any_supply) d.external_power = status && *status != "Discharging" && *status != "Unknown";
  return r;
}

std::shared_ptr<const Source> this_system() {
  static const std::shared_ptr<const Source> source = std::make_shared<LinuxSource>();
  return source;
}

}  // namespace functions::battery
