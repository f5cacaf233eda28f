#pragma once
// Pages of the computer's settings app, opened by a short name ("wifi", "printers", ...), and the
// macOS major version that picks the target of each page.
//
// The page table is the one list of pages: screen control looks its pages up here too. On a Mac
// a page opens through the system opener; on Linux through the desktop's own settings app where
// one of its panels matches the page.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace core::system_settings {

enum class TargetKind { address, path, none };

struct Target {
  TargetKind kind = TargetKind::none;
  std::string_view text;
  bool operator==(const Target&) const = default;
};

struct Page {
  std::string_view name;
  Target before_13;
  Target from_13;
};

// Every page, in table order.
std::span<const Page> pages();
// The first page whose name equals `name` byte for byte, or none.
const Page* find_page(std::string_view name);
// "unknown settings page \"<name>\"".
std::string missing_page(std::string_view name);
// The page's target on macOS `major` (from 13 on when it is above 12), or the missing-page text.
std::expected<Target, std::string> target_for(std::string_view name, std::uint32_t major);

inline constexpr std::string_view battery_pane = "/System/Library/PreferencePanes/Battery.prefPane";
inline constexpr std::string_view energy_saver_pane = "/System/Library/PreferencePanes/EnergySaverPref.prefPane";
inline constexpr std::string_view no_battery_pane =
    "System Preferences shows neither Battery nor Energy Saver on this Mac";

// The programs this layer runs; tests put stand-ins in their place.
struct MacPrograms {
  std::string sw_vers = "/usr/bin/sw_vers";
  std::string opener = "/usr/bin/open";
  std::string battery_test = "/System/Library/PreferencePanes/Battery.prefPane/Contents/Resources/BatteryPrefHWTest";
  std::string energy_saver_test =
      "/System/Library/PreferencePanes/EnergySaverPref.prefPane/Contents/Resources/EnergySaverPrefHWTest";
  // How long a hardware test may run before it counts as failed.
  std::chrono::milliseconds test_limit{2000};
  // How long the opener may take; past it the page counts as not opened.
  std::chrono::milliseconds opener_limit{30000};
};

// The major version in what `sw_vers -productVersion` printed: trimmed, the part before the
// first ".", read as an unsigned 32-bit decimal number (one leading "+" allowed); 13 when that
// fails.
std::uint32_t parse_os_version(std::string_view output);
// Runs sw_vers without SYSTEM_VERSION_COMPAT in its environment; 13 when it cannot be read.
std::uint32_t read_os_version(const MacPrograms& programs);
std::uint32_t read_os_version();

// A version read once, by whichever caller asks first; callers at the same moment wait for that
// one reading.
class OnceVersion {
 public:
  explicit OnceVersion(std::function<std::uint32_t()> read) : read_(std::move(read)) {}
  std::uint32_t get();

 private:
  std::function<std::uint32_t()> read_;
  std::once_flag once_;
  std::uint32_t value_ = 13;
};

// The macOS major version, read once per process (13 on a system without sw_vers). The first
// caller reads it; callers at the same moment wait for that one result.
std::uint32_t os_major();

// Opens a page the Mac's way on macOS `major`: the battery fallback before 13, then the opener
// with the target as its one argument, waited for.
std::expected<void, std::string> open_mac(std::string_view page, std::uint32_t major, const MacPrograms& programs);

// ---- Linux: the desktop's own settings app ----

struct LinuxSettingsApp {
  // The settings program (an absolute path), or none when this desktop has none installed.
  std::optional<std::string> program;
};
// The panel of the installed settings app that shows `page`, or none.
std::optional<std::string_view> linux_panel(std::string_view page);
// The settings app found on this computer (gnome-control-center on the PATH).
LinuxSettingsApp find_linux_settings_app();
// Starts the settings app on the page's panel without waiting for it to close; the missing-page
// text when the page is unknown, has no panel, or no settings app is installed.
std::expected<void, std::string> open_linux(std::string_view page, const LinuxSettingsApp& app);

// Opens a page on this computer; the failure is a fixed English text.
std::expected<void, std::string> open(std::string_view page);

}  // namespace core::system_settings
