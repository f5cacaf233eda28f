/*
 * Turns a short page name into something the computer's settings app can open. On a Mac the name
 * is looked up in a fixed table, the OS major version picks one of the row's two targets, and the
 * opener runs with that target as its argument; elsewhere the name maps to a panel of the settings
 * program found on the PATH. The version is read once and kept for the process, and a failed read
 * counts as 13. Failures come back as texts, and an unknown name gives the same missing-page text
 * on both routes.
 */
#include "app/core/system_settings/system_settings.hpp"

#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

#include "app/core/links/links.hpp"
#include "common/process/process.hpp"
#include "common/text/utf8.hpp"

// POSIX leaves this declaration to the program; no header has to provide it.
extern char** environ;

namespace core::system_settings {

namespace {

namespace proc = tovelo_common::process;

// These two only tag a literal with its kind. Target keeps a view, so the text must outlive the
// table, as string literals do.
constexpr Target path(std::string_view t) { return {TargetKind::path, t}; }
constexpr Target address(std::string_view t) { return {TargetKind::address, t}; }

constexpr std::array<Page, 26> table{{
    {"printers", path("/System/Library/PreferencePanes/PrintAndScan.prefPane"),
     address("x-apple.systempreferences:com.apple.Print-Scan-Settings.extension")},
    {"wifi", path("/System/Library/PreferencePanes/Network.prefPane"),
     address("x-apple.systempreferences:com.apple.wifi-settings-extension")},
    {"network", path("/System/Library/PreferencePanes/Network.prefPane"),
     address("x-apple.systempreferences:com.apple.Network-Settings.extension")},
    {"battery", path(battery_pane), address("x-apple.systempreferences:com.apple.Battery-Settings.extension")},
    {"login_items", path("/System/Library/PreferencePanes/Accounts.prefPane"),
     address("x-apple.systempreferences:com.apple.LoginItems-Settings.extension")},
    {"bluetooth", path("/System/Library/PreferencePanes/Bluetooth.prefPane"),
     address("x-apple.systempreferences:com.apple.BluetoothSettings")},
    {"sound", path("/System/Library/PreferencePanes/Sound.prefPane"),
     address("x-apple.systempreferences:com.apple.Sound-Settings.extension")},
    {"displays", path("/System/Library/PreferencePanes/Displays.prefPane"),
     address("x-apple.systempreferences:com.apple.Displays-Settings.extension")},
    {"location_privacy", address("x-apple.systempreferences:com.apple.preference.security?Privacy_LocationServices"),
     address("x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_LocationServices")},
    {"software_update", address("x-apple.systempreferences:com.apple.preferences.softwareupdate"),
     address("x-apple.systempreferences:com.apple.Software-Update-Settings.extension")},
    {"storage", path("/System/Library/CoreServices/Applications/Storage Management.app"),
     address("x-apple.systempreferences:com.apple.settings.Storage")},
    {"camera_privacy", address("x-apple.systempreferences:com.apple.preference.security?Privacy_Camera"),
     address("x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_Camera")},
    {"microphone_privacy", address("x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"),
     address("x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_Microphone")},
    {"screen_recording_privacy",
     address("x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"),
     address("x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_ScreenCapture")},
    {"accessibility", address("x-apple.systempreferences:com.apple.preference.universalaccess"),
     address("x-apple.systempreferences:com.apple.Accessibility-Settings.extension")},
    {"appearance", path("/System/Library/PreferencePanes/Appearance.prefPane"),
     address("x-apple.systempreferences:com.apple.Appearance-Settings.extension")},
    {"keyboard", path("/System/Library/PreferencePanes/Keyboard.prefPane"),
     address("x-apple.systempreferences:com.apple.Keyboard-Settings.extension")},
    {"trackpad", path("/System/Library/PreferencePanes/Trackpad.prefPane"),
     address("x-apple.systempreferences:com.apple.Trackpad-Settings.extension")},
    {"mouse", path("/System/Library/PreferencePanes/Mouse.prefPane"),
     address("x-apple.systempreferences:com.apple.Mouse-Settings.extension")},
    {"notifications", address("x-apple.systempreferences:com.apple.preference.notifications"),
     address("x-apple.systempreferences:com.apple.Notifications-Settings.extension")},
    {"date_time", path("/System/Library/PreferencePanes/DateAndTime.prefPane"),
     address("x-apple.systempreferences:com.apple.Date-Time-Settings.extension")},
    {"lock_screen", address("x-apple.systempreferences:com.apple.preference.security?General"),
     address("x-apple.systempreferences:com.apple.Lock-Screen-Settings.extension")},
    {"control_center", path("/System/Library/PreferencePanes/Dock.prefPane"),
     address("x-apple.systempreferences:com.apple.ControlCenter-Settings.extension")},
    {"screen_time", address("x-apple.systempreferences:com.apple.preference.screentime"),
     address("x-apple.systempreferences:com.apple.Screen-Time-Settings.extension")},
    {"wallpaper", path("/System/Library/PreferencePanes/DesktopScreenEffectsPref.prefPane"),
     address("x-apple.systempreferences:com.apple.Wallpaper-Settings.extension")},
    {"desktop_dock", path("/System/Library/PreferencePanes/Dock.prefPane"),
     address("x-apple.systempreferences:com.apple.Desktop-Settings.extension")},
}};

// The panels of the desktop's settings app (gnome-control-center's names) for the pages it has.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> linux_panels{{
    {"printers", "printers"},
    {"wifi", "wifi"},
    {"network", "network"},
    {"battery", "power"},
    {"bluetooth", "bluetooth"},
    {"sound", "sound"},
    {"displays", "display"},
    {"location_privacy", "location"},
    {"camera_privacy", "camera"},
    {"microphone_privacy", "microphone"},
    {"accessibility", "universal-access"},
    {"keyboard", "keyboard"},
    {"trackpad", "mouse"},
    {"mouse", "mouse"},
    {"notifications", "notifications"},
    {"date_time", "datetime"},
}};

// Above 12, so an unknown version selects the from_13 targets.
constexpr std::uint32_t fallback_major = 13;

// This process's environment without one variable.
std::vector<std::pair<std::string, std::string>> environment_without(std::string_view name) {
  std::vector<std::pair<std::string, std::string>> out;
  // The list ends with a null pointer, and environ itself may be null, so both are tested.
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    // The whole name is compared, so a variable that merely begins with the same letters stays.
    // Entries without "=" have no value to pass on and are dropped.
    if (eq == std::string_view::npos || entry.substr(0, eq) == name) continue;
    // Splits at the first "=" only: "A=b=c" gives the name "A" and the value "b=c".
    out.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return out;
}

// "exit status: 3" or "signal: 9", as the opener's end is told.
std::string describe_end(const proc::Result& r) {
  // Every end other than Exited is told as a signal, so a caller must deal with a timeout before
  // it asks for this text.
  if (r.end == proc::Result::End::Exited) return "exit status: " + std::to_string(r.exit_code);
  return "signal: " + std::to_string(r.signal);
}

// A hardware test passes when it ran and exited with status 0 within the limit.
bool test_passes(const std::string& program, std::chrono::milliseconds limit) {
  proc::Options o;
  o.program = program;
  o.inherit_env = true;
  o.capture_stdout = false;
  o.capture_stderr = false;
  o.time_limit = limit;
  auto r = proc::run(o);
  // A program that could not be run gives the same false as one that ran and failed; the caller
  // only needs to know whether to try the next pane.
  return r && r->success();
}

}  // namespace

// The span and the pointers from find_page refer to the static table, so they stay valid for the
// whole process and nobody frees them.
std::span<const Page> pages() { return table; }

const Page* find_page(std::string_view name) {
  for (const Page& p : table) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

std::string missing_page(std::string_view name) { return "unknown settings page \"" + std::string(name) + "\""; }

std::expected<Target, std::string> target_for(std::string_view name, std::uint32_t major) {
  const Page* page = find_page(name);
  if (!page) return std::unexpected(missing_page(name));
  // 12 takes before_13 and 13 takes from_13. The returned copy still views the table's literals,
  // so it may be kept.
  Target t = major > 12 ? page->from_13 : page->before_13;
  // A row can exist without a target for one of the two ranges; to the caller that is the same as
  // an unknown page.
  if (t.kind == TargetKind::none) return std::unexpected(missing_page(name));
  return t;
}

// "14.5.1" with a line end is trimmed, cut to "14" and read as 14. Empty text, "beta" and
// "4294967296", which is one past the 32-bit range, all give 13.
std::uint32_t parse_os_version(std::string_view output) {
  std::string_view t = tovelo_common::text::trim_white_space(output);
  // Without a dot, find gives npos and substr keeps the whole text, so a plain "15" works too.
  t = t.substr(0, t.find('.'));
  // from_chars takes no plus sign, so one is removed here; a second one makes the number fail and
  // gives the fallback.
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty()) return fallback_major;
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n, 10);
  // from_chars stops quietly at the first character that is no digit. Checking that it reached the
  // end turns "13x" into the fallback instead of a half-read 13.
  if (ec != std::errc() || end != t.data() + t.size()) return fallback_major;
  return n;
}

std::uint32_t read_os_version(const MacPrograms& programs) {
  proc::Options o;
  o.program = programs.sw_vers;
  o.args = {"-productVersion"};
  // With this variable set, macOS may report the compatibility version 10.16 in place of the real
  // one, and 10 would select the before_13 targets.
  o.env = environment_without("SYSTEM_VERSION_COMPAT");
  o.capture_stderr = false;
  o.time_limit = std::chrono::seconds(10);
  auto text = proc::success_text(o);
  // A failed run becomes empty text, which the parser already maps to 13, so there is one fallback
  // path.
  return parse_os_version(text.value_or(""));
}

std::uint32_t read_os_version() { return read_os_version(MacPrograms{}); }

std::uint32_t OnceVersion::get() {
  // Returning from call_once makes the write to value_ visible to the calling thread, so the read
  // below needs no lock. If read_ throws, the flag stays unset and the next caller tries again.
  std::call_once(once_, [this] { value_ = read_(); });
  return value_;
}

std::uint32_t os_major() {
  // Creating the static only stores the reader; sw_vers runs at the first get.
  static OnceVersion version([] {
    std::error_code ec;
    // A system without sw_vers is no Mac: its settings app follows the newer naming.
    return std::filesystem::exists(MacPrograms{}.sw_vers, ec) ? read_os_version() : fallback_major;
  });
  return version.get();
}

std::expected<void, std::string> open_mac(std::string_view page, std::uint32_t major, const MacPrograms& programs) {
  auto target = target_for(page, major);
  if (!target) return std::unexpected(target.error());
  std::string chosen(target->text);
  // Only the battery row's before_13 target equals this path, so from 13 on no hardware test runs.
  // The Battery pane is tried first, then Energy Saver; with the default limits the two tests can
  // take about 4 seconds together.
  if (target->kind == TargetKind::path && target->text == battery_pane) {
    if (test_passes(programs.battery_test, programs.test_limit)) {
      chosen = std::string(battery_pane);
    } else if (test_passes(programs.energy_saver_test, programs.test_limit)) {
      chosen = std::string(energy_saver_pane);
    } else {
      // Neither pane is offered, so the opener is not started at all.
      return std::unexpected(std::string(no_battery_pane));
    }
  }
  proc::Options o;
  o.program = programs.opener;
  // The target is one argument and is not split, which matters for the storage path with its space
  // in "Storage Management.app".
  o.args = {chosen};
  o.inherit_env = true;
  o.capture_stdout = false;
  o.capture_stderr = false;
  o.leave_group = true;
  o.time_limit = programs.opener_limit;
  auto r = proc::run(o);
  if (!r) return std::unexpected(r.error().message);
  // Must come before the success check, or describe_end would report a timeout as a signal.
  if (r->end == proc::Result::End::TimedOut) return std::unexpected(std::string("open did not finish in time"));
  if (!r->success()) return std::unexpected("open exited with " + describe_end(*r));
  return {};
}

// Pages without a panel, such as storage, give none. Two pages may share one: trackpad and mouse
// both give "mouse". The view points into the static list.
std::optional<std::string_view> linux_panel(std::string_view page) {
  for (const auto& [name, panel] : linux_panels) {
    if (name == page) return panel;
  }
  return std::nullopt;
}

LinuxSettingsApp find_linux_settings_app() {
  const char* path = std::getenv("PATH");
  // The default applies only when PATH is unset; a PATH that is set but empty has no directories
  // to search and finds nothing.
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    // The last entry has no colon, and npos + 1 would wrap to 0 and leave dirs unchanged, so the
    // loop would never end. "/a:/b" leaves "/b", then nothing.
    dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
    // An empty or relative entry depends on the current directory; skipping it keeps the found
    // program an absolute path.
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = std::string(dir) + "/gnome-control-center";
    // The first match wins, in PATH order.
    if (::access(candidate.c_str(), X_OK) == 0) return {candidate};
  }
  return {};
}

std::expected<void, std::string> open_linux(std::string_view page, const LinuxSettingsApp& app) {
  // The name must be in the page table before its panel counts, so a panel row alone does not
  // create a page.
  auto panel = find_page(page) ? linux_panel(page) : std::nullopt;
  if (!panel || !app.program) return std::unexpected(missing_page(page));
  return core::links::open_with(*app.program, *panel);
}

// The platform is fixed when compiling. The Mac route reuses the version kept by os_major, while
// the other searches the PATH on each call, so an app installed meanwhile is found.
std::expected<void, std::string> open(std::string_view page) {
#ifdef __APPLE__
  return open_mac(page, os_major(), MacPrograms{});
#else
  return open_linux(page, find_linux_settings_app());
#endif
}

}  // namespace core::system_settings
