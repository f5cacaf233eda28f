/*
 * Turns the text of ioreg and pmset into a battery health result. One ioreg listing is parsed
 * twice, for the basic observation and for the details, and pmset is asked for the charge only
 * when a battery is present. The builtin hands all three to a plain function that builds the JSON,
 * so parsing and wording stay apart from running the tools.
 */
#include "app/functions/battery/battery.hpp"

#include "app/functions/system/scan.hpp"

namespace functions::battery {

namespace {

using namespace std::chrono_literals;

// Both ends count as inside; a missing value stays missing.
std::optional<std::int64_t> in_range(std::optional<std::int64_t> v, std::int64_t low, std::int64_t high) {
  if (!v || *v < low || *v > high) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::int64_t> read_number(std::string_view text, std::string_view key) {
  return functions::system::ioreg_number(text, key);
}

bool read_flag(std::string_view text, std::string_view key) {
  // With its quotes the key can't match inside a longer one. Later occurrences are tried too, so a
  // "No" followed by a "Yes" reads as true, and an absent key as false.
  const std::string quoted = "\"" + std::string(key) + "\"";
  for (std::size_t at = text.find(quoted); at != std::string_view::npos; at = text.find(quoted, at + 1)) {
    std::size_t i = functions::system::scan::skip_ws(text, at + quoted.size());
    if (i >= text.size() || text[i] != '=') continue;
    i = functions::system::scan::skip_ws(text, i + 1);
    if (text.substr(i).starts_with("Yes")) return true;
  }
  return false;
}

Details parse_ioreg_details(std::string_view text) {
  Details d;
  const auto max_capacity = read_number(text, "MaxCapacity");
  d.charging = read_flag(text, "IsCharging");
  d.external_power = read_flag(text, "ExternalConnected");
  // Hundredths of a degree: 3012 becomes 30.12.
  if (const auto t = read_number(text, "Temperature")) d.temperature_c = static_cast<double>(*t) / 100.0;
  d.time_to_empty_min = in_range(read_number(text, "AvgTimeToEmpty"), 1, 65534);
  d.time_to_full_min = in_range(read_number(text, "AvgTimeToFull"), 1, 65534);
  d.design_capacity_mah = read_number(text, "DesignCapacity");
  d.full_charge_capacity_mah = read_number(text, "FullChargeCapacity");
  if (!d.full_charge_capacity_mah) d.full_charge_capacity_mah = read_number(text, "AppleRawMaxCapacity");
  // Only against a maximum of 100 is the current value a percentage; with 3000 of 5000 it stays
  // unset.
  if (max_capacity == 100) d.percent = in_range(read_number(text, "CurrentCapacity"), INT64_MIN, 100);
  return d;
}

nlohmann::json health_result(const functions::system::BatteryReading& o, const Details& d,
                             std::optional<std::int64_t> charge_percent) {
  if (!o.present) return {{"present", false}};
  nlohmann::json r{{"present", true}};
  // The separately read charge goes before the registry's. Missing values leave their key out,
  // unlike the time estimates, which become null.
  if (const auto pct = charge_percent ? charge_percent : d.percent) r["percent"] = *pct;
  if (o.cycles) r["cycles"] = *o.cycles;
  if (o.max_capacity_percent) r["max_capacity_percent"] = *o.max_capacity_percent;
  if (d.design_capacity_mah) r["design_capacity_mah"] = *d.design_capacity_mah;
  if (d.full_charge_capacity_mah) r["full_charge_capacity_mah"] = *d.full_charge_capacity_mah;
  if (d.temperature_c) r["temperature_c"] = *d.temperature_c;
  // The order matters: a fault outweighs a good capacity. Without a fault, 79 percent recommends
  // service and 80 is normal.
  r["condition"] = o.fault                    ? "service_recommended"
                   : !o.max_capacity_percent  ? "unknown"
                   : *o.max_capacity_percent < 80 ? "service_recommended"
                                                  : "normal";
  r["charging"] = d.charging;
  r["power_source"] = d.external_power ? "charger" : "battery";
  // An estimate is shown only when it fits the state: time to empty off the charger, time to full
  // while charging.
  r["time_to_empty_min"] = !d.external_power && d.time_to_empty_min ? nlohmann::json(*d.time_to_empty_min) : nlohmann::json();
  r["time_to_full_min"] = d.charging && d.time_to_full_min ? nlohmann::json(*d.time_to_full_min) : nlohmann::json();
  return r;
}

Reading MacSource::read() const {
  Reading r;
  // A failed probe is parsed as empty text instead of ending the read.
  const std::string text = prober_.probe_with("/usr/sbin/ioreg", {"-r", "-c", "AppleSmartBattery"}, {}, 5s).value_or("");
  r.observation = functions::system::parse_ioreg_battery(text);
  r.details = parse_ioreg_details(text);
  if (r.observation.present) {
    if (const auto pmset = prober_.probe_with("/usr/bin/pmset", {"-g", "batt"}, {}, 5s)) {
      r.charge_percent = functions::system::parse_pmset(*pmset);
    }
  }
  return r;
}

core::runtime::BuiltinResult BatteryHealth::run(const nlohmann::json& /*params*/) const {
  const Reading r = source_->read();
  return health_result(r.observation, r.details, r.charge_percent);
}

}  // namespace functions::battery
