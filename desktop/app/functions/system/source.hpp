#pragma once
// Where the observations come from: on a Mac its system tools through the command probe, on
// Linux this system's own files and tools. Every reading is best effort and never fails: what
// cannot be read stays at its default.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/functions/probe/probe.hpp"
#include "app/functions/system/report.hpp"
#include "app/functions/system/system.hpp"

namespace functions::system {

class Source {
 public:
  virtual ~Source() = default;
  // Everything the health scan rates, read one source after another.
  virtual Observations collect() const = 0;
  virtual DeviceReading device() const = 0;
  virtual MemoryReading memory() const = 0;
  // The startup volume first where the system lists it so, then the other mounted volumes.
  virtual std::vector<Volume> volumes() const = 0;
};

struct MacPaths {
  // The user's home (HOME); none when unset or not UTF-8.
  std::optional<std::filesystem::path> home;
  std::filesystem::path network_interfaces = "/Library/Preferences/SystemConfiguration/NetworkInterfaces.plist";
  std::filesystem::path system_launch_agents = "/Library/LaunchAgents";
  static MacPaths from_environment();
};

// The Mac's tools, run through `prober` with the time limits of the probe table.
class MacSource final : public Source {
 public:
  explicit MacSource(const probe::Prober& prober, MacPaths paths = MacPaths::from_environment());
  Observations collect() const override;
  DeviceReading device() const override;
  MemoryReading memory() const override;
  std::vector<Volume> volumes() const override;

 private:
  std::optional<std::string> run(const std::string& program, const std::vector<std::string>& args,
                                 std::chrono::seconds limit) const;
  const probe::Prober& prober_;
  MacPaths paths_;
};

struct LinuxPaths {
  // Files are read below `root` ("/" on a running system); the disk figures are those of `root`.
  std::filesystem::path root = "/";
  // The user's configuration folder (XDG_CONFIG_HOME, else HOME/.config); none when neither is set.
  std::optional<std::filesystem::path> config_home;
  // XDG_CONFIG_DIRS, else /etc/xdg (below `root`).
  std::vector<std::filesystem::path> config_dirs;
  static LinuxPaths from_environment();
};

// This system's sources: /sys/class/power_supply, statvfs, /proc, /sys/class/net, smartctl, nmcli
// and CUPS's lpstat where present, and the XDG autostart folders.
class LinuxSource final : public Source {
 public:
  explicit LinuxSource(const probe::Prober& prober, LinuxPaths paths = LinuxPaths::from_environment());
  Observations collect() const override;
  DeviceReading device() const override;
  MemoryReading memory() const override;
  std::vector<Volume> volumes() const override;

  // The parts of `collect`, for the functions that need only one of them.
  BatteryReading battery() const;

 private:
  std::filesystem::path under_root(const std::string& absolute) const;
  std::optional<std::string> read(const std::string& absolute) const;
  std::string disk_health() const;
  const probe::Prober& prober_;
  LinuxPaths paths_;
};

// The power supply under `root` that is this computer's own battery (the first by name whose type
// is "Battery" and whose scope is not "Device"), and what it reports.
std::optional<std::filesystem::path> battery_supply(const std::filesystem::path& root);
BatteryReading battery_reading(const std::filesystem::path& supply);
// A value of a sysfs attribute file, trimmed; nothing when unreadable or blank.
std::optional<std::string> sysfs_value(const std::filesystem::path& file);

// A whole file's bytes, or nothing when it cannot be read.
std::optional<std::string> file_text(const std::filesystem::path& path);
// A tool's or file's text as valid UTF-8 without white space at its ends; nothing when blank.
std::optional<std::string> trimmed_text(const std::optional<std::string>& text);

// The source of the system this program runs on, with the real tools.
std::shared_ptr<const Source> this_system();

// The name that disk space gives a Mac volume: the startup volume's name for "/", else the mount
// point without its leading "/Volumes/".
std::string mac_volume_name(const std::string& mount, const std::string& startup_name);

// The number of XDG autostart entries that start at login: each name once, the user's folder
// before the system's, entries marked Hidden=true left out.
std::uint64_t autostart_entries(const std::optional<std::filesystem::path>& user_folder,
                                const std::vector<std::filesystem::path>& system_folders);

}  // namespace functions::system
