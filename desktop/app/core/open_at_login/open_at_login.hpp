#pragma once
// Opening the app when the user logs in: the user's wish and the one-shot "show the window at the
// next start" in the settings, and the system's side behind `Backend`: the Mac's login item, the
// LaunchAgent of older macOS versions, and on Linux an XDG autostart entry. Each entry starts
// the app with `--login`, which marks a start at login.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace core {
class Core;
}

namespace core::open_at_login {

inline constexpr std::string_view login_argument = "--login";
inline constexpr std::string_view agent_label = "app.tovelo.open-at-login";
inline constexpr std::string_view no_home = "No home folder.";
inline constexpr std::string_view not_utf8 = "The app's path is not valid UTF-8 text, so it cannot open at login.";

struct OpenAtLoginState {
  bool on = false;
  bool available = false;
  // {"on":…,"available":…}
  std::string to_json() const;
  bool operator==(const OpenAtLoginState&) const = default;
};

// Whether any argument equals "--login" exactly.
bool has_login_argument(std::span<const std::string> args);

// What the Mac's Apple event manager tells of the event that launched the app.
struct LaunchEvent {
  std::uint32_t event_id = 0;
  // The enumeration code of the event's 'prdt' parameter, when it has one.
  std::optional<std::uint32_t> property_data;
};
inline constexpr std::uint32_t open_application_event = 0x6f617070;  // 'oapp'
inline constexpr std::uint32_t launched_as_login_item = 0x6c676974;  // 'lgit'
// A start at login: the "--login" argument, else an open-application event launched as a login item.
bool launched_at_login(std::span<const std::string> args, const std::optional<LaunchEvent>& event);

// The app bundle of an executable at `exe` when it is installed: absolute, in "<bundle>.app/
// Contents/MacOS/", not under "/Volumes/" and not translocated. The bundle's path as the bytes of
// `exe` up to the bundle folder.
std::optional<std::string> installed_bundle(std::string_view exe);
// The executable at `exe` when it is installed on Linux: "<prefix>/bin/<exe>" with the app's
// resources in "<prefix>/share/tovelo".
std::optional<std::string> installed_linux_app(std::string_view exe);
// The running executable's path (none when it cannot be read).
std::optional<std::string> running_executable();

// ---- the LaunchAgent of older macOS versions ----

// <home>/Library/LaunchAgents/app.tovelo.open-at-login.plist
std::filesystem::path legacy_agent_path(const std::filesystem::path& home);
// The agent's XML property list: Label, ProgramArguments (/usr/bin/open -a <bundle> --args
// --login), RunAtLoad true, LimitLoadToSessionType "Aqua"; refused for a path that is not UTF-8.
std::expected<std::string, std::string> legacy_agent(std::string_view bundle);
struct AgentContents {
  std::string label;
  std::vector<std::string> program_arguments;
  bool run_at_load = false;
  std::string session_type;
  // The dictionary's keys in file order.
  std::vector<std::string> keys;
};
// Reads an agent's property list back.
std::expected<AgentContents, std::string> read_legacy_agent(std::string_view xml);

// ---- the XDG autostart entry of Linux ----

// <config>/autostart/app.tovelo.desktop.desktop, <config> being $XDG_CONFIG_HOME, else ~/.config.
std::optional<std::filesystem::path> autostart_path();
// One argument of an Exec line: double-quoted with `"`, `` ` ``, `$` and `\` escaped, `%` doubled.
std::string exec_argument(std::string_view arg);
// The desktop entry that starts `exe --login`; refused for a path that is not UTF-8.
std::expected<std::string, std::string> autostart_entry(std::string_view exe);
// Whether an entry's text starts the app at login: it reads as a desktop entry that is neither
// hidden nor disabled (which is how desktops turn an autostart entry off).
bool autostart_enabled(std::string_view entry);

// ---- the system's side ----

class Backend {
 public:
  virtual ~Backend() = default;
  // What opens at login (the installed bundle or program), or none when this copy cannot.
  virtual std::optional<std::string> available() = 0;
  virtual bool is_on() = 0;
  virtual std::expected<void, std::string> register_item(const std::string& installed) = 0;
  virtual std::expected<void, std::string> unregister_item() = 0;
  // At start: moves an older entry to the current one (the LaunchAgent to the login item).
  virtual void move_older_entry() {}
};

// The LaunchAgent (macOS before 13). `home` none: HOME is not set.
class LaunchAgentBackend final : public Backend {
 public:
  LaunchAgentBackend(std::optional<std::filesystem::path> home, std::optional<std::string> exe)
      : home_(std::move(home)), exe_(std::move(exe)) {}
  std::optional<std::string> available() override;
  bool is_on() override;
  std::expected<void, std::string> register_item(const std::string& bundle) override;
  std::expected<void, std::string> unregister_item() override;

 private:
  std::optional<std::filesystem::path> home_;
  std::optional<std::string> exe_;
};

// The app's login item of macOS 13 and later, as the service-management interface offers it.
class MainAppService {
 public:
  enum class Status { not_registered = 0, enabled = 1, requires_approval = 2, not_found = 3 };
  virtual ~MainAppService() = default;
  virtual Status status() = 0;
  // The failure is the system's localized description.
  virtual std::expected<void, std::string> register_service() = 0;
  virtual std::expected<void, std::string> unregister_service() = 0;
};

class LoginItemBackend final : public Backend {
 public:
  LoginItemBackend(MainAppService& service, std::optional<std::filesystem::path> home, std::optional<std::string> exe)
      : service_(service), home_(std::move(home)), exe_(std::move(exe)) {}
  std::optional<std::string> available() override;
  bool is_on() override;
  std::expected<void, std::string> register_item(const std::string& bundle) override;
  std::expected<void, std::string> unregister_item() override;
  void move_older_entry() override;

 private:
  MainAppService& service_;
  std::optional<std::filesystem::path> home_;
  std::optional<std::string> exe_;
};

// The XDG autostart entry. `entry` none: neither XDG_CONFIG_HOME nor HOME is set.
class AutostartBackend final : public Backend {
 public:
  AutostartBackend(std::optional<std::filesystem::path> entry, std::optional<std::string> exe)
      : entry_(std::move(entry)), exe_(std::move(exe)) {}
  std::optional<std::string> available() override;
  bool is_on() override;
  std::expected<void, std::string> register_item(const std::string& exe) override;
  std::expected<void, std::string> unregister_item() override;

 private:
  std::optional<std::filesystem::path> entry_;
  std::optional<std::string> exe_;
};

// This computer's backend, made for one use.
std::unique_ptr<Backend> platform_backend();

// ---- the wish and the one-shot flag ----

// The state now: "available" from the backend, "on" only when available.
OpenAtLoginState state(Backend& backend);
// Turns opening at login on or off and stores the wish; the failure is the text to show.
std::expected<OpenAtLoginState, std::string> set(const Core& core, bool on, Backend& backend);
// At start: moves an older entry, then settles the wish (none stored: turn on and store true;
// true but off: store false).
void at_start(const Core& core, Backend& backend);
void remember_wanted(const Core& core, bool on);
void show_next_start(const Core& core);
// True once after `show_next_start`; clears it.
bool take_show_next_start(const Core& core);

}  // namespace core::open_at_login
