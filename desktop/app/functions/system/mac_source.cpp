// The Mac's sources of the observations: its system tools through the command probe, one after
// another in a fixed order, and the network-interfaces list and LaunchAgents folders.
#include <algorithm>
#include <cstdlib>

#include "app/core/interfaces/interfaces.hpp"
#include "app/functions/system/source.hpp"
#include "common/text/utf8.hpp"

namespace functions::system {

namespace {

using namespace std::chrono_literals;

}  // namespace

// HOME is taken only when it is set, not empty and valid UTF-8. Otherwise home keeps its default,
// and collect() tests it before using it.
MacPaths MacPaths::from_environment() {
  MacPaths p;
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0' && tovelo_common::text::is_valid_utf8(home)) p.home = home;
  return p;
}

MacSource::MacSource(const probe::Prober& prober, MacPaths paths) : prober_(prober), paths_(std::move(paths)) {}

// Adds no environment pairs of its own. A missing tool, a failing one and one that printed only
// blanks all come back as nothing, so callers can't tell them apart.
std::optional<std::string> MacSource::run(const std::string& program, const std::vector<std::string>& args,
                                          std::chrono::seconds limit) const {
  return prober_.probe_with(program, args, {}, limit);
}

// A tool that yields nothing leaves its fields at their defaults, and the scan goes on. The order
// matters where a step uses an earlier result: battery before pmset, network before the Wi-Fi
// test, printers before jobs.
Observations MacSource::collect() const {
  Observations o;
  if (const auto text = run("/usr/sbin/ioreg", {"-r", "-c", "AppleSmartBattery"}, 5s)) {
    o.battery = parse_ioreg_battery(*text);
  }
  // pmset is asked for the charge only once ioreg has shown a battery.
  if (o.battery.present) {
    if (const auto text = run("/usr/bin/pmset", {"-g", "batt"}, 5s)) o.battery.percent = parse_pmset(*text);
  }
  if (const auto text = run("/bin/df", {"-k", "/"}, 5s)) {
    if (const auto sizes = parse_df(*text)) {
      o.disk_total_kb = sizes->first;
      o.disk_free_kb = sizes->second;
    }
  }
  const auto smart = run("/usr/sbin/diskutil", {"info", "-plist", "/"}, 5s);
  o.disk_health = smart ? parse_smart(*smart) : "unknown";
  if (const auto text = trimmed_text(run("/usr/sbin/sysctl", {"-n", "hw.memsize"}, 5s))) {
    // Whole GiB, rounded down: 17179869184 / 1073741824 = 16.
    if (const auto bytes = read_i64(*text)) o.memory_gb = *bytes / 1073741824;
  }
  if (const auto text = trimmed_text(run("/usr/sbin/sysctl", {"-n", "kern.memorystatus_level"}, 5s))) {
    o.memory_level = read_i64(*text);
  }
  if (const auto text = run("/usr/sbin/sysctl", {"vm.swapusage"}, 5s)) o.swap_used_gb = parse_swap_used_gb(*text);
  if (const auto text = run("/usr/sbin/scutil", {"--nwi"}, 5s)) o.network = parse_nwi(*text);

  // The interfaces file is tried first, and networksetup is started only if that gave no list. If
  // neither can be read, the list is empty.
  std::optional<std::vector<std::string>> wifi;
  if (const auto bytes = file_text(paths_.network_interfaces)) wifi = core::interfaces::wifi_in_list(*bytes);
  if (!wifi) {
    const auto ports = run("/usr/sbin/networksetup", {"-listallhardwareports"}, 5s);
    wifi = ports ? core::interfaces::wifi_in_ports(*ports) : std::vector<std::string>{};
  }
  // Ethernet is the remainder: an interface that is not in the Wi-Fi list gets it, also when that
  // list is empty because it could not be read.
  if (!o.network.interface) {
    o.connection = "none";
  } else if (std::find(wifi->begin(), wifi->end(), *o.network.interface) != wifi->end()) {
    o.connection = "wifi";
  } else {
    o.connection = "ethernet";
  }
  // "wifi" is set only when an interface was found, so the dereference below has a value.
  if (o.connection == "wifi") {
    if (const auto text = run("/usr/sbin/system_profiler", {"-json", "SPAirPortDataType", "-detailLevel", "basic"}, 20s)) {
      o.wifi_signal_dbm = parse_airport_signal(*text, *o.network.interface);
    }
  }
  if (const auto text = run("/usr/bin/lpstat", {"-p"}, 5s)) o.printers = parse_lpstat_p(*text);
  if (!o.printers.empty()) {
    if (const auto text = run("/usr/bin/lpstat", {"-o"}, 5s)) o.jobs = parse_lpstat_o(*text);
  }
  // Without a home there is no user folder to count, rather than one relative to the working folder.
  if (paths_.home) o.login_items = probe::count_entries(*paths_.home / "Library/LaunchAgents");
  // Adds to the user's count, or to the field's initial value when there is no home.
  o.login_items += probe::count_entries(paths_.system_launch_agents);
  return o;
}

DeviceReading MacSource::device() const {
  DeviceReading r;
  if (const auto text = run("/usr/sbin/system_profiler", {"-json", "SPHardwareDataType"}, 20s)) {
    r.hardware = parse_hardware(*text);
  }
  // Asked only when the profiler named no model.
  if (!r.hardware.machine_model) r.model_id = trimmed_text(run("/usr/sbin/sysctl", {"-n", "hw.model"}, 5s));
  r.os_version = trimmed_text(run("/usr/bin/sw_vers", {"-productVersion"}, 5s));
  // A fallback as well: memory_bytes stays unset when the profiler already gave a size.
  if (!r.hardware.memory_gb) {
    if (const auto text = trimmed_text(run("/usr/sbin/sysctl", {"-n", "hw.memsize"}, 5s))) r.memory_bytes = read_i64(*text);
  }
  if (const auto text = run("/usr/sbin/sysctl", {"-n", "kern.boottime"}, 5s)) r.boot_time_s = parse_boottime(*text);
  if (const auto text = run("/bin/df", {"-k", "/"}, 5s)) {
    if (const auto sizes = parse_df(*text)) r.startup_total_kb = sizes->first;
  }
  return r;
}

MemoryReading MacSource::memory() const {
  MemoryReading r;
  if (const auto text = trimmed_text(run("/usr/sbin/sysctl", {"-n", "hw.memsize"}, 5s))) r.memory_bytes = read_u64(*text);
  if (const auto text = trimmed_text(run("/usr/sbin/sysctl", {"-n", "kern.memorystatus_level"}, 5s))) {
    r.level = read_i64(*text);
  }
  if (const auto text = run("/usr/sbin/sysctl", {"vm.swapusage"}, 5s)) r.swap_used_gb = parse_swap_used_gb(*text);
  if (const auto text = run("/usr/bin/vm_stat", {}, 5s)) r.vm = parse_vm_stat(*text);
  return r;
}

// "/" takes the startup name; "/Volumes/Backup" becomes "Backup". The prefix is removed as often
// as it leads the name, and any other mount point is kept whole.
std::string mac_volume_name(const std::string& mount, const std::string& startup_name) {
  if (mount == "/") return startup_name;
  std::string_view name(mount);
  while (name.starts_with("/Volumes/")) name.remove_prefix(9);
  return std::string(name);
}

std::vector<Volume> MacSource::volumes() const {
  std::vector<DfVolume> listed;
  if (const auto text = run("/bin/df", {"-k"}, 5s)) listed = parse_df_volumes(*text);
  // Stands when diskutil gives no name or a blank one.
  std::string startup = "Macintosh HD";
  if (const auto text = run("/usr/sbin/diskutil", {"info", "-plist", "/"}, 5s)) {
    if (auto name = parse_volume_name(*text)) startup = std::move(*name);
  }
  std::vector<Volume> out;
  // Keeps df's order; the second value marks the startup volume.
  for (const DfVolume& v : listed) out.push_back({mac_volume_name(v.mount, startup), v.mount == "/", v.total_kb, v.free_kb});
  return out;
}

}  // namespace functions::system
