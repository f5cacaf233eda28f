#pragma once
// Raw observations of the computer and the parsers of the system tools' text that they are read
// from. Every parser is a pure function of one tool's output; what it cannot read stays absent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace functions::system {

struct BatteryReading {
  bool present = false;
  bool fault = false;
  std::optional<std::int64_t> percent;
  std::optional<std::int64_t> cycles;
  // Full-charge capacity as a percentage of the design capacity, at most 100.
  std::optional<std::int64_t> max_capacity_percent;
  bool operator==(const BatteryReading&) const = default;
};

struct NetworkState {
  std::optional<std::string> interface;
  bool reachable = false;
  bool operator==(const NetworkState&) const = default;
};

struct PrinterState {
  std::string queue;
  bool stopped = false;
  bool printing = false;
  bool operator==(const PrinterState&) const = default;
};

struct QueuedJob {
  std::string queue;
  std::uint64_t job = 0;
  bool operator==(const QueuedJob&) const = default;
};

struct Observations {
  BatteryReading battery;
  // KiB of the startup volume; both present or both absent.
  std::optional<std::uint64_t> disk_total_kb;
  std::optional<std::uint64_t> disk_free_kb;
  std::string disk_health = "unknown";  // "ok", "fail", "warn" or "unknown"
  std::optional<std::int64_t> memory_gb;     // GiB, truncated
  std::optional<std::int64_t> memory_level;  // lower means less free memory
  std::optional<double> swap_used_gb;        // GiB
  NetworkState network;
  std::string connection = "none";  // "wifi", "ethernet" or "none"
  std::optional<std::int64_t> wifi_signal_dbm;
  std::vector<PrinterState> printers;
  std::vector<QueuedJob> jobs;
  std::uint64_t login_items = 0;
  bool operator==(const Observations&) const = default;
};

struct Hardware {
  std::optional<std::string> machine_name;
  std::optional<std::string> machine_model;
  std::optional<std::string> chip;
  std::optional<std::int64_t> memory_gb;
  bool operator==(const Hardware&) const = default;
};

struct VmStat {
  std::uint64_t page_size = 0;
  std::uint64_t active = 0;
  std::uint64_t wired = 0;
  std::uint64_t compressed = 0;
  bool operator==(const VmStat&) const = default;
};

struct DfVolume {
  std::string mount;
  std::uint64_t total_kb = 0;
  std::uint64_t free_kb = 0;
  bool operator==(const DfVolume&) const = default;
};

// Decimal readings of whole numbers: an optional sign ("+", and "-" for the signed form), one or
// more ASCII digits and nothing else, within the type's range.
std::optional<std::int64_t> read_i64(std::string_view text);
std::optional<std::uint64_t> read_u64(std::string_view text);
// The text split at runs of Unicode white space.
std::vector<std::string_view> words(std::string_view text);

// ---- parsers of the Mac's tools ----

// ioreg -r -c AppleSmartBattery (the charge stays absent: pmset gives it).
BatteryReading parse_ioreg_battery(std::string_view text);
// The first `"key" = digits` of an ioreg listing.
std::optional<std::int64_t> ioreg_number(std::string_view text, std::string_view key);
// pmset -g batt: the internal battery's charge, 0 to 100.
std::optional<std::int64_t> parse_pmset(std::string_view text);
// df -k /: (total KiB, available KiB) of the line after the header.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_df(std::string_view text);
// df -k: the startup volume and the volumes under /Volumes/ (not the recovery volume).
std::vector<DfVolume> parse_df_volumes(std::string_view text);
// A string value of a property list's top dictionary (XML or binary).
std::optional<std::string> plist_string(std::string_view text, const std::string& key);
// diskutil info -plist /: "ok", "fail", "warn" or "unknown" from its SMART status.
std::string parse_smart(std::string_view text);
std::optional<std::string> parse_volume_name(std::string_view text);
// sysctl vm.swapusage: swap in use in GiB.
std::optional<double> parse_swap_used_gb(std::string_view text);
// scutil --nwi: the first "en" interface of the IPv4 part and whether it is reachable.
NetworkState parse_nwi(std::string_view text);
// system_profiler -json SPAirPortDataType: the signal of `interface`, else the first readable one.
std::optional<std::int64_t> parse_airport_signal(std::string_view text, std::string_view interface);
std::vector<PrinterState> parse_lpstat_p(std::string_view text);
std::vector<QueuedJob> parse_lpstat_o(std::string_view text);
// system_profiler -json SPHardwareDataType.
Hardware parse_hardware(std::string_view text);
std::optional<VmStat> parse_vm_stat(std::string_view text);
std::uint64_t vm_stat_count(std::string_view text, std::string_view label);
// sysctl -n kern.boottime: seconds since the Unix epoch.
std::optional<std::int64_t> parse_boottime(std::string_view text);

// ---- parsers of this system's sources (Linux) ----

// A "Key:   123 kB" value of /proc/meminfo, in KiB.
std::optional<std::uint64_t> meminfo_kib(std::string_view text, std::string_view key);
// The "btime" line of /proc/stat.
std::optional<std::int64_t> parse_proc_btime(std::string_view text);
// /proc/net/route: the interface of the first default route (destination 0.0.0.0), in file order.
std::optional<std::string> default_route_interface(std::string_view text);
// /proc/net/wireless: the signal level of `interface` in dBm.
std::optional<std::int64_t> wireless_level_dbm(std::string_view text, std::string_view interface);
// nmcli -t -f DEVICE,TYPE device: the devices of type "wifi".
std::vector<std::string> nmcli_wifi_devices(std::string_view text);
// smartctl -H: "ok" for a passed self-assessment, "fail" for a failed one, else "unknown".
std::string parse_smartctl_health(std::string_view text);

}  // namespace functions::system
