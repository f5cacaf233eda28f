#include "app/functions/system/report.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace functions::system {

namespace {

// " is" for one, "s are" for any other number ("1 printer is", "3 print jobs are").
const char* plural(std::uint64_t n) { return n == 1 ? " is" : "s are"; }

// attention_items unpacks this by position, so the order of the two fields matters.
struct PrinterCounts {
  std::uint64_t paused = 0;
  std::uint64_t stuck = 0;
};

// Jobs count as stuck unless some printer is printing while none is paused.
PrinterCounts printer_counts(const Observations& o) {
  PrinterCounts c;
  c.paused = static_cast<std::uint64_t>(
      std::count_if(o.printers.begin(), o.printers.end(), [](const PrinterState& p) { return p.stopped; }));
  const bool printing = std::any_of(o.printers.begin(), o.printers.end(), [](const PrinterState& p) { return p.printing; });
  // With one printer paused, another printing and 3 jobs queued, all 3 count as stuck, since a job
  // is not matched to its printer. With no paused printer and one printing, the same queue gives
  // 0.
  c.stuck = c.paused == 0 && printing ? 0 : o.jobs.size();
  return c;
}

}  // namespace

double round1(double x) { return std::round(x * 10.0) / 10.0; }

// The conversion to double comes before the multiplication, so a large size cannot overflow 64
// bits. 488281250 KiB gives 500.0.
double kib_to_gb1(std::uint64_t kib) { return round1(static_cast<double>(kib) * 1024.0 / 1e9); }

std::string shortest(double x) {
  // The shortest form of a double takes at most 24 characters, so 32 bytes always hold it.
  // to_chars writes no terminating null; r.ptr marks the end.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, x);
  std::string s(buf, r.ptr);
  if (s.ends_with(".0")) s.resize(s.size() - 2);
  return s;
}

std::string memory_pressure_word(std::optional<std::int64_t> level) {
  if (!level) return "normal";
  if (*level < 15) return "critical";
  if (*level < 40) return "warn";
  return "normal";
}

std::string wifi_quality(std::string_view connection, std::optional<std::int64_t> dbm) {
  if (connection != "wifi" || !dbm) return "none";
  if (*dbm >= -60) return "good";
  if (*dbm >= -75) return "fair";
  return "poor";
}

// `score` is output only: it restarts at 100 whatever the caller passed in.
std::vector<Attention> attention_items(const Observations& o, std::int64_t& score) {
  std::vector<Attention> items;
  score = 100;
  // Adding an item and lowering the score happen in one step, so each deduction has an item that
  // explains it.
  const auto add = [&](const char* severity, const char* area, std::string summary, std::int64_t deduction) {
    items.push_back({severity, area, std::move(summary)});
    score -= deduction;
  };

  if (o.battery.present) {
    // A fault takes precedence over wear, so a battery costs 25 or 10 points, never both.
    if (o.battery.fault) {
      add("crit", "battery", "The battery reports a fault.", 25);
    } else if (o.battery.max_capacity_percent && *o.battery.max_capacity_percent < 80) {
      add("warn", "battery", fmt::format("The battery holds {}% of its original charge.", *o.battery.max_capacity_percent),
          10);
    }
  }
  if (o.disk_total_kb && o.disk_free_kb) {
    // The limits are tested on the rounded figure that the text shows: 4.96 GB becomes 5 and only
    // warns, while 4.94 becomes "Only 4.9 GB".
    const double free_gb = kib_to_gb1(*o.disk_free_kb);
    if (free_gb < 5) {
      add("crit", "disk", fmt::format("Only {} GB of disk space is free.", shortest(free_gb)), 25);
    } else if (free_gb < 20) {
      add("warn", "disk", fmt::format("{} GB of disk space is free.", shortest(free_gb)), 10);
    }
  }
  if (o.disk_health == "fail") add("crit", "disk", "The disk reports a hardware problem.", 30);

  const std::string pressure = memory_pressure_word(o.memory_level);
  if (pressure == "critical") add("crit", "memory", "Memory is critically low.", 20);
  if (pressure == "warn") add("warn", "memory", "Memory is under pressure.", 10);

  if (!o.network.reachable) {
    add("crit", "network", "No internet connection.", 25);
  } else if (wifi_quality(o.connection, o.wifi_signal_dbm) == "poor") {
    // "poor" is returned only when there is a signal value, which is what allows the dereference
    // here.
    add("warn", "network", fmt::format("The Wi-Fi signal is weak ({} dBm).", *o.wifi_signal_dbm), 10);
  }

  const auto [paused, stuck] = printer_counts(o);
  if (paused != 0 || stuck != 0) {
    std::string summary;
    if (stuck == 0) {
      summary = fmt::format("{} printer{} paused.", paused, plural(paused));
    } else if (paused > 0) {
      summary = fmt::format("{} print job{} stuck on a paused printer.", stuck, plural(stuck));
    } else {
      summary = fmt::format("{} print job{} waiting.", stuck, plural(stuck));
    }
    add("warn", "printer", std::move(summary), 10);
  }

  if (o.login_items > 10) add("warn", "startup", fmt::format("{} items start at login.", o.login_items), 5);

  // The sort must be stable: within one severity the items keep the order of the checks above.
  std::stable_sort(items.begin(), items.end(), [](const Attention& a, const Attention& b) {
    return a.severity == "crit" && b.severity != "crit";
  });
  // The deductions can add up to 140 (25 + 25 + 30 + 20 + 25 + 10 + 5), which would leave -40.
  score = std::clamp<std::int64_t>(score, 0, 100);
  return items;
}

nlohmann::json summarize(const Observations& o, std::string_view scanned_at) {
  std::int64_t score = 100;
  const auto items = attention_items(o, score);
  // An explicit array, so that a report without items holds [] and not null.
  nlohmann::json attention = nlohmann::json::array();
  for (const Attention& a : items) attention.push_back({{"area", a.area}, {"severity", a.severity}, {"summary", a.summary}});

  nlohmann::json battery{{"present", o.battery.present}};
  if (o.battery.present) {
    if (o.battery.percent) battery["percent"] = *o.battery.percent;
    if (o.battery.cycles) battery["cycles"] = *o.battery.cycles;
    if (o.battery.max_capacity_percent) battery["max_capacity_percent"] = *o.battery.max_capacity_percent;
    // Uses the same limit of 80 and the same precedence of a fault as attention_items; change both
    // together.
    battery["condition"] = o.battery.fault ? "service recommended"
                           : o.battery.max_capacity_percent && *o.battery.max_capacity_percent < 80 ? "worn"
                                                                                                     : "normal";
  }

  nlohmann::json memory{{"pressure", memory_pressure_word(o.memory_level)}};
  if (o.memory_gb) memory["total_gb"] = *o.memory_gb;
  if (o.swap_used_gb) memory["swap_used_gb"] = round1(*o.swap_used_gb);

  const PrinterCounts printers = printer_counts(o);

  nlohmann::json report{
      {"score", score},
      {"attention", std::move(attention)},
      {"scanned_at", std::string(scanned_at)},
      {"battery", std::move(battery)},
      {"memory", std::move(memory)},
      {"network",
       {{"online", o.network.reachable},
        {"connection", o.connection},
        {"wifi_signal_dbm", o.wifi_signal_dbm ? nlohmann::json(*o.wifi_signal_dbm) : nlohmann::json(nullptr)},
        {"wifi_quality", wifi_quality(o.connection, o.wifi_signal_dbm)}}},
      {"printers",
       {{"count", o.printers.size()}, {"stuck_jobs", printers.stuck}, {"paused", printers.paused}}},
      {"startup", {{"login_items", o.login_items}}},
  };
  // Both sizes are needed, as in attention_items, so the disk section is left out rather than
  // filled with zeros.
  if (o.disk_total_kb && o.disk_free_kb) {
    report["disk"] = {{"free_gb", kib_to_gb1(*o.disk_free_kb)},
                      {"total_gb", kib_to_gb1(*o.disk_total_kb)},
                      {"health", o.disk_health}};
  }
  return report;
}

nlohmann::json device_info(const DeviceReading& r, std::int64_t now_s) {
  // The hardware report's identifier comes first, then the separately read one, then "Mac".
  const std::string model_id = r.hardware.machine_model.value_or(r.model_id.value_or("Mac"));
  std::int64_t memory_gb = 0;
  if (r.hardware.memory_gb) {
    memory_gb = *r.hardware.memory_gb;
  } else if (r.memory_bytes) {
    // Whole GiB, rounded down: 16500000000 bytes give 15.
    memory_gb = *r.memory_bytes / 1073741824;
  }
  double uptime_hours = 0;
  if (r.boot_time_s) {
    // A clock set back behind the boot time would give a negative uptime, so it is held at 0. For
    // 5580 seconds the integer steps give 15 with a remainder of 180, which rounds up to 16
    // tenths, or 1.6 hours.
    const std::int64_t up = std::max<std::int64_t>(now_s - *r.boot_time_s, 0);
    // Tenths of an hour, halves away from zero.
    uptime_hours = static_cast<double>((up / 360) + (up % 360 >= 180 ? 1 : 0)) / 10.0;
  }
  nlohmann::json out{
      {"model", r.hardware.machine_name ? fmt::format("{} ({})", *r.hardware.machine_name, model_id) : model_id},
      {"chip", r.hardware.chip.value_or("unknown")},
      {"os_version", r.os_version.value_or("unknown")},
      {"memory_gb", memory_gb},
      {"uptime_hours", uptime_hours},
  };
  if (r.startup_total_kb) out["storage_total_gb"] = static_cast<std::int64_t>(std::round(kib_to_gb1(*r.startup_total_kb)));
  return out;
}

nlohmann::json memory_pressure(const MemoryReading& r) {
  const VmStat vm = r.vm.value_or(VmStat{});
  const double page = static_cast<double>(vm.page_size);
  // Summed and multiplied as doubles, so large page counts cannot overflow. 8388608 pages of 1024
  // bytes come out as 8.6 decimal GB.
  const double used = static_cast<double>(vm.active) + static_cast<double>(vm.wired) + static_cast<double>(vm.compressed);
  return {
      {"pressure", memory_pressure_word(r.level)},
      {"total_gb", r.memory_bytes ? *r.memory_bytes / 1073741824 : 0},
      {"used_gb", round1(used * page / 1e9)},
      {"swap_used_gb", r.swap_used_gb ? round1(*r.swap_used_gb) : 0.0},
      {"compressed_gb", round1(static_cast<double>(vm.compressed) * page / 1e9)},
  };
}

nlohmann::json disk_space(const std::vector<Volume>& volumes) {
  // Volumes keep the caller's order, and no volumes give [] instead of null.
  nlohmann::json list = nlohmann::json::array();
  for (const Volume& v : volumes) {
    list.push_back({{"name", v.name},
                    {"free_gb", kib_to_gb1(v.free_kb)},
                    {"total_gb", kib_to_gb1(v.total_kb)},
                    {"is_startup", v.is_startup}});
  }
  return {{"volumes", std::move(list)}};
}

}  // namespace functions::system
