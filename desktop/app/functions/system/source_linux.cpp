// The observations from a Linux system's own sources, filling the same records as the Mac's tools.
#include <sys/statvfs.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "app/core/auth/device.hpp"
#include "app/core/interfaces/interfaces.hpp"
#include "app/functions/system/source.hpp"
#include "common/encoding/percent.hpp"
#include "common/text/utf8.hpp"

namespace functions::system {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using tovelo_common::text::trim_white_space;

// Both sizes are in KiB, the unit that kib_to_gb1 takes.
struct Space {
  std::uint64_t total_kb;
  std::uint64_t free_kb;
};

std::optional<Space> space_of(const fs::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  // Block counts are in units of f_frsize; f_bsize stands in when that is reported as 0.
  // Multiplying before dividing by 1024 keeps units under 1 KiB from vanishing: 1000000 blocks of
  // 4096 bytes give 4000000 KiB.
  const std::uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  // The space an unprivileged user may still fill, as df's "Available" column.
  return Space{static_cast<std::uint64_t>(st.f_blocks) * unit / 1024, static_cast<std::uint64_t>(st.f_bavail) * unit / 1024};
}

// A mount table field with its octal escapes ("\040" for a blank) undone.
std::string unescape_mount(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // The first digit stops at 3 because \377 (255) is the largest value a byte holds. For "\040"
    // the sum is 0 + 4 × 8 + 0 = 32, a blank. A backslash without three fitting digits after it is
    // copied unchanged.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' &&
        field[i + 3] <= '7') {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// A udev link name with its "\xNN" escapes undone (a label "My Disk" is linked as My\x20Disk).
std::string unescape_udev(std::string_view name) {
  std::string out;
  using tovelo_common::encoding::hex_digit;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // "\x20" gives 2 × 16 + 0 = 32, a blank. An incomplete or non-hex sequence is copied as it
    // stands.
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hex_digit(name[i + 2]) >= 0 && hex_digit(name[i + 3]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(name[i + 2]) * 16 + hex_digit(name[i + 3])));
      i += 3;
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}

struct Mount {
  std::string device;
  std::string point;
};

std::vector<Mount> mounts_in(std::string_view table) {
  std::vector<Mount> out;
  for (std::string_view line : core::interfaces::output_lines(table)) {
    const auto f = words(line);
    // Fields are split first and unescaped afterwards; the other way round, a blank in a mount
    // point would cut it in two. Lines with fewer than two fields are dropped, and the table's
    // order is kept.
    if (f.size() >= 2) out.push_back({unescape_mount(f[0]), unescape_mount(f[1])});
  }
  return out;
}

// Where removable and extra disks are mounted on a desktop system.
bool is_volume_folder(const std::string& point) {
  for (std::string_view base : {"/media/", "/run/media/", "/mnt/"}) {
    // The size test leaves out the base folder itself: "/mnt/data" counts, "/mnt/" does not.
    if (point.size() > base.size() && point.starts_with(base)) return true;
  }
  return false;
}

std::optional<std::string> desktop_value(std::string_view text, std::string_view key) {
  for (std::string_view line : core::interfaces::output_lines(text)) {
    line = trim_white_space(line);
    // The size test makes the index valid, and requiring "=" right after the key keeps "Hidden"
    // from matching a longer key that begins with it. The first matching line wins.
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
      return std::string(trim_white_space(line.substr(key.size() + 1)));
    }
  }
  return std::nullopt;
}

}  // namespace

// `seen` is shared by all folders, so the order of visits decides which file speaks for a name.
// With a hidden a.desktop in the user's folder and a.desktop and b.desktop in a system folder, the
// count is 1.
std::uint64_t autostart_entries(const std::optional<fs::path>& user_folder, const std::vector<fs::path>& system_folders) {
  std::set<std::string> seen;
  std::uint64_t count = 0;
  const auto visit = [&](const fs::path& folder) {
    std::error_code ec;
    std::vector<fs::path> entries;
    // A missing or unreadable folder sets `ec` and ends the loop, so it adds nothing instead of
    // throwing.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());
    for (const fs::path& p : entries) {
      if (p.extension() != ".desktop" || !seen.insert(p.filename().string()).second) continue;
      // An entry that is hidden hides the system's entry of the same name too.
      const auto text = file_text(p);
      // A file that cannot be read is still counted, as nothing marks it hidden.
      if (text && desktop_value(*text, "Hidden") == "true") continue;
      ++count;
    }
  };
  if (user_folder) visit(*user_folder);
  for (const fs::path& f : system_folders) visit(f);
  return count;
}

LinuxPaths LinuxPaths::from_environment() {
  LinuxPaths p;
  const auto var = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    // An empty variable is treated like an unset one.
    if (v == nullptr || *v == '\0' || !tovelo_common::text::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
  };
  // A relative XDG_CONFIG_HOME is ignored, and HOME decides instead.
  if (const auto x = var("XDG_CONFIG_HOME"); x && x->starts_with('/')) {
    p.config_home = *x;
  } else if (const auto home = var("HOME")) {
    p.config_home = fs::path(*home) / ".config";
  }
  if (const auto dirs = var("XDG_CONFIG_DIRS")) {
    std::string_view rest(*dirs);
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      // Without a further colon, `colon` is npos and substr takes all that is left.
      // "/etc/xdg:local:/opt/xdg" yields two folders, since the relative one is skipped.
      const std::string_view one = rest.substr(0, colon);
      if (one.starts_with('/')) p.config_dirs.emplace_back(one);
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
  }
  // Also applies when the variable is set but names no absolute folder.
  if (p.config_dirs.empty()) p.config_dirs.emplace_back("/etc/xdg");
  return p;
}

// Only a reference to the prober is kept, so the prober must outlive this source.
LinuxSource::LinuxSource(const probe::Prober& prober, LinuxPaths paths) : prober_(prober), paths_(std::move(paths)) {}

fs::path LinuxSource::under_root(const std::string& absolute) const {
  // Joining an absolute path with "/" would discard the root, so its leading slash is removed
  // first: root "/tmp/r" and "/proc/stat" give "/tmp/r/proc/stat".
  return paths_.root / fs::path(absolute).relative_path();
}

std::optional<std::string> LinuxSource::read(const std::string& absolute) const { return file_text(under_root(absolute)); }

std::optional<std::string> sysfs_value(const fs::path& file) { return trimmed_text(file_text(file)); }

std::optional<fs::path> battery_supply(const fs::path& root) {
  std::error_code ec;
  std::vector<fs::path> supplies;
  for (fs::directory_iterator it(root / "sys/class/power_supply", ec), end; !ec && it != end; it.increment(ec)) {
    supplies.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes the choice repeatable, with BAT0 before BAT1.
  std::sort(supplies.begin(), supplies.end());
  // A supply without a scope file passes the test below, because an empty optional differs from
  // "Device".
  for (const fs::path& dir : supplies) {
    // A mouse's or headset's battery reports the scope "Device"; only the system's own counts.
    if (sysfs_value(dir / "type") == "Battery" && sysfs_value(dir / "scope") != "Device") return dir;
  }
  return std::nullopt;
}

BatteryReading battery_reading(const fs::path& dir) {
  BatteryReading b;
  const auto number = [&](const char* name) -> std::optional<std::int64_t> {
    const auto t = sysfs_value(dir / name);
    return t ? read_i64(*t) : std::nullopt;
  };
  b.present = true;
  b.cycles = number("cycle_count");
  auto full = number("charge_full");
  auto design = number("charge_full_design");
  // Drivers report either charge or energy, in different units. If one half of the charge pair is
  // missing, both are read again as energy, so the ratio never mixes the two.
  if (!full || !design) {
    full = number("energy_full");
    design = number("energy_full_design");
  }
  // A full value of 4100000 against a design of 5000000 gives 82. The test for a positive design
  // prevents a division by zero, and a new battery that holds more than its design is capped at
  // 100.
  if (full && design && *design > 0) b.max_capacity_percent = std::min<std::int64_t>(*full * 100 / *design, 100);
  const auto health = sysfs_value(dir / "health");
  // A missing health file equals neither text and so means no fault.
  b.fault = health == "Dead" || health == "Unspecified failure";
  // A charge outside 0 to 100 is dropped rather than clamped.
  if (const auto pct = number("capacity"); pct && *pct >= 0 && *pct <= 100) b.percent = pct;
  return b;
}

BatteryReading LinuxSource::battery() const {
  const auto supply = battery_supply(paths_.root);
  return supply ? battery_reading(*supply) : BatteryReading{};
}

std::string LinuxSource::disk_health() const {
  const std::string smartctl = "/usr/sbin/smartctl";
  std::error_code ec;
  if (!fs::exists(smartctl, ec)) return "unknown";
  const auto table = read("/proc/self/mounts");
  if (!table) return "unknown";
  std::optional<std::string> device;
  // There is no break, so the last match wins: a later mount on "/" covers the earlier ones.
  for (const Mount& m : mounts_in(*table)) {
    if (m.point == "/" && m.device.starts_with("/dev/")) device = m.device;
  }
  if (!device) return "unknown";
  // The whole disk of a partition: its parent in the block-device tree.
  const fs::path block = fs::canonical(under_root("/sys/class/block") / fs::path(*device).filename(), ec);
  // For /dev/nvme0n1p2 the resolved folder lies inside that of nvme0n1 and holds a "partition"
  // file, so the disk becomes /dev/nvme0n1. Going by the parent folder avoids guessing from how
  // names are numbered. If the link cannot be resolved, or the device is no partition, the device
  // itself is asked about.
  std::string disk = *device;
  if (!ec && fs::exists(block / "partition", ec)) disk = "/dev/" + block.parent_path().filename().string();
  // smartctl's exit status is a bit mask of findings, so its text is read whatever the status.
  return parse_smartctl_health(prober_.probe_for(smartctl, {"-H", disk}, 5s));
}

// The order of steps matters in two places: the interface must be known before the connection type
// and the signal, and the printers before their jobs.
Observations LinuxSource::collect() const {
  Observations o;
  o.battery = battery();
  if (const auto space = space_of(paths_.root)) {
    o.disk_total_kb = space->total_kb;
    o.disk_free_kb = space->free_kb;
  }
  o.disk_health = disk_health();

  const MemoryReading mem = memory();
  if (mem.memory_bytes) o.memory_gb = static_cast<std::int64_t>(*mem.memory_bytes / 1073741824);
  o.memory_level = mem.level;
  o.swap_used_gb = mem.swap_used_gb;

  if (const auto routes = read("/proc/net/route")) {
    if (auto dev = default_route_interface(*routes)) {
      const auto state = trimmed_text(read("/sys/class/net/" + *dev + "/operstate"));
      // This judges the link, not actual contact with the internet. A missing state or "unknown",
      // which tunnels commonly report, counts as reachable; without a default route the field
      // keeps its default.
      o.network.reachable = state != "down";
      o.network.interface = std::move(dev);
    }
  }
  if (o.network.interface) {
    const fs::path dev = under_root("/sys/class/net/" + *o.network.interface);
    std::error_code ec;
    bool wifi = fs::exists(dev / "wireless", ec) || fs::exists(dev / "phy80211", ec);
    // nmcli is run only when sysfs shows no sign of Wi-Fi, which saves starting a process in the
    // usual case.
    if (!wifi) {
      const auto devices = prober_.probe_with("/usr/bin/nmcli", {"-t", "-f", "DEVICE,TYPE", "device"}, {}, 5s);
      const auto listed = devices ? nmcli_wifi_devices(*devices) : std::vector<std::string>{};
      wifi = std::find(listed.begin(), listed.end(), *o.network.interface) != listed.end();
    }
    // Any interface not recognized as Wi-Fi is called "ethernet", a tunnel included.
    o.connection = wifi ? "wifi" : "ethernet";
  }
  if (o.connection == "wifi") {
    if (const auto text = read("/proc/net/wireless")) o.wifi_signal_dbm = wireless_level_dbm(*text, *o.network.interface);
  }

  if (const auto text = prober_.probe_with("/usr/bin/lpstat", {"-p"}, {}, 5s)) o.printers = parse_lpstat_p(*text);
  // Jobs are requested only when a printer is known. printer_counts would otherwise report every
  // job as stuck, since no printer could be printing.
  if (!o.printers.empty()) {
    if (const auto text = prober_.probe_with("/usr/bin/lpstat", {"-o"}, {}, 5s)) o.jobs = parse_lpstat_o(*text);
  }

  std::vector<fs::path> system_folders;
  // The system folders are moved below the root, while the user's folder is used as it is.
  for (const fs::path& d : paths_.config_dirs) system_folders.push_back(under_root(d.string()) / "autostart");
  o.login_items = autostart_entries(
      paths_.config_home ? std::optional<fs::path>(*paths_.config_home / "autostart") : std::nullopt, system_folders);
  return o;
}

DeviceReading LinuxSource::device() const {
  DeviceReading r;
  core::auth::LinuxSources details(paths_.root.string());
  r.hardware.machine_model = details.model();
  r.hardware.chip = details.cpu();
  if (!r.hardware.machine_model) {
    // Boards without DMI name themselves in the device tree; else the machine type the kernel reports.
    if (auto tree = read("/proc/device-tree/model")) {
      // Device tree strings end in a null byte, which is not white space and would survive the
      // trimming.
      std::erase(*tree, '\0');
      r.model_id = trimmed_text(*tree);
    }
    struct utsname u {};
    // uname describes the running kernel, so it is consulted only when the root is the running
    // system's own.
    if (!r.model_id && paths_.root == "/" && ::uname(&u) == 0 && u.machine[0] != '\0') r.model_id = u.machine;
  }
  r.os_version = details.os_version();
  if (const auto bytes = details.memory_bytes()) r.memory_bytes = static_cast<std::int64_t>(*bytes);
  if (const auto stat = read("/proc/stat")) r.boot_time_s = parse_proc_btime(*stat);
  if (const auto space = space_of(paths_.root)) r.startup_total_kb = space->total_kb;
  return r;
}

MemoryReading LinuxSource::memory() const {
  MemoryReading r;
  const std::string meminfo = read("/proc/meminfo").value_or("");
  const auto total = meminfo_kib(meminfo, "MemTotal");
  const auto avail = meminfo_kib(meminfo, "MemAvailable");
  if (total) r.memory_bytes = *total * 1024;
  // The level is the percentage of memory still available, rounded down: 2000000 of 16000000 KiB
  // gives 12, which memory_pressure_word calls "critical". The minimum keeps it at 100 or below.
  if (total && avail && *total > 0) r.level = static_cast<std::int64_t>(std::min(*avail, *total) * 100 / *total);
  const auto swap_total = meminfo_kib(meminfo, "SwapTotal");
  const auto swap_free = meminfo_kib(meminfo, "SwapFree");
  if (swap_total && swap_free) {
    // The values are unsigned, so the minimum prevents a wrap to a huge number if more is free
    // than exists. Dividing KiB twice by 1024 gives GiB: 1048576 KiB in use is 1.0.
    r.swap_used_gb = static_cast<double>(*swap_total - std::min(*swap_free, *swap_total)) / 1024 / 1024;
  }
  if (total && avail) {
    // Kibibyte "pages": in use is what is not available; the compressed pool (zswap) is part of it.
    const std::uint64_t used = *total - std::min(*avail, *total);
    // Limited to `used` so that the subtraction below cannot wrap. Taking the pool out of the
    // other pages matters because memory_pressure adds the two together and would count it twice.
    const std::uint64_t zswap = std::min(meminfo_kib(meminfo, "Zswap").value_or(0), used);
    r.vm = VmStat{1024, used - zswap, 0, zswap};
  }
  return r;
}

std::vector<Volume> LinuxSource::volumes() const {
  std::vector<Volume> out;
  std::string startup = "Macintosh HD";
  const std::vector<Mount> mounts = mounts_in(read("/proc/self/mounts").value_or(""));
  // The startup volume's file-system label, found among the labelled devices.
  for (const Mount& m : mounts) {
    if (m.point != "/" || !m.device.starts_with("/dev/")) continue;
    std::error_code ec;
    // Resolving links on both sides lets a /dev/mapper name and a label link meet at the same
    // device node.
    const fs::path dev = fs::canonical(under_root(m.device), ec);
    if (ec) continue;
    for (fs::directory_iterator it(under_root("/dev/disk/by-label"), ec), end; !ec && it != end; it.increment(ec)) {
      // A separate error code, so that one dangling link does not end the walk over the labels.
      std::error_code ec2;
      if (fs::canonical(it->path(), ec2) == dev && !ec2) {
        const std::string label = tovelo_common::text::lossy_utf8(unescape_udev(it->path().filename().string()));
        // A blank label leaves the preset name in place.
        if (!trim_white_space(label).empty()) startup = label;
        break;
      }
    }
  }
  // Comes before the loop below so that the startup volume is listed first.
  if (const auto space = space_of(paths_.root)) out.push_back({startup, true, space->total_kb, space->free_kb});
  std::set<std::string> seen;
  for (const Mount& m : mounts) {
    // Skips sources that are not device nodes, such as network shares and tmpfs, and lists a mount
    // point once even when several mounts are stacked on it.
    if (!m.device.starts_with("/dev/") || !is_volume_folder(m.point) || !seen.insert(m.point).second) continue;
    const auto space = space_of(under_root(m.point));
    if (!space) continue;
    // The last part of the mount point serves as the name: "/media/ann/USB" is listed as "USB".
    out.push_back({fs::path(m.point).filename().string(), false, space->total_kb, space->free_kb});
  }
  return out;
}

std::shared_ptr<const Source> this_system() {
  // Built on the first call and shared by later ones; the language makes this initialization
  // thread-safe.
  static const std::shared_ptr<const Source> source = std::make_shared<LinuxSource>(probe::system_prober());
  return source;
}

}  // namespace functions::system
