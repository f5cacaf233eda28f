// The bodies of the settings and activity commands: permission modes, the activity log, undo,
// the UI language, the background watch, opening at login and the settings app's pages.
#include "app/shell/settings_commands.hpp"

#include <chrono>
#include <limits>

#include "app/core/activity/activity.hpp"
#include "app/core/app_core/core.hpp"
#include "app/core/language/language.hpp"
#include "app/core/open_at_login/open_at_login.hpp"
#include "app/core/settings/settings.hpp"
#include "app/core/system_settings/system_settings.hpp"
#include "app/core/undo/undo.hpp"
#include "app/core/watch/watch.hpp"
#include "app/shell/commands.hpp"
#include "app/shell/events.hpp"
#include "app/shell/tray.hpp"
#include "common/helper_protocol/helper_protocol.hpp"
#include "common/log/log.hpp"

namespace shell::commands {

namespace {

auto logger() { return tovelo_common::log::get("tovelo_desktop_lib::shell::commands"); }

// Used when the caller gives no limit; the next constant caps a limit that is given.
constexpr std::uint32_t default_activity = 100;
constexpr std::uint32_t most_activity = 1000;

// Wall-clock milliseconds since the epoch; 0 for a clock set before it.
std::int64_t now_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // Keeps the result from going negative for the watch functions that take it.
  return ms < 0 ? 0 : ms;
}

// The error side of an Answer carries JSON as the success side does, so plain text goes through
// json_text first.
Answer fail(std::string_view text) { return std::unexpected(json_text(text)); }

// Only for a result already found to have failed, because r.error() on one that holds a value is
// undefined behaviour. The template lets results of differing value types share it.
template <class T>
Answer db_fail(const core::db::Result<T>& r) {
  return fail(r.error().text());
}

// The order matters: resolve needs both the choice and the system's languages, and the choice is
// moved into info only after resolve has read it.
core::language::LanguageInfo language_info(std::string choice) {
  core::language::LanguageInfo info;
  info.system = core::language::system_languages();
  info.language = std::string(core::language::resolve(choice, info.system));
  info.choice = std::move(choice);
  return info;
}

// The backend a test put into the state container, else this computer's.
template <class F>
auto with_login_backend(Shell& app, F&& f) {
  // The return type is deduced, so f has to give the same type for either backend. The reference
  // it receives is meant for the length of the call and should not be kept.
  if (auto given = app.state().get<core::open_at_login::Backend>()) return f(*given);
  auto platform = core::open_at_login::platform_backend();
  return f(*platform);
}

// Shared by the commands that change the watch. A failed change is answered as an error and no
// event is sent. After a successful one the windows and the caller get the same JSON.
Answer watch_answer(Shell& app, const std::expected<core::watch::WatchStatus, std::string>& status) {
  if (!status) return fail(status.error());
  std::string json = core::watch::to_json(*status);
  // Only logged, because the watch has already changed by now and an error answer would tell the
  // caller otherwise.
  if (auto sent = emit_watch_status(app, json); !sent) {
    logger()->warn("could not tell the windows about the watch: {}", sent.error());
  }
  return json;
}

}  // namespace

// Pairs each command name with its body. The bodies read their arguments by position, so a change
// to a command's argument order has to be matched here. A body without a result answers the JSON
// text null.
Bodies settings_bodies() {
  Bodies b;
  b.push_back({"permissions_get", [](const Args& a, Shell&) -> Answer {
                 auto list = core::settings::Settings(a.core->db()).permissions();
                 if (!list) return db_fail(list);
                 return core::settings::permissions_json(*list);
               }});
  b.push_back({"permissions_set", [](const Args& a, Shell&) -> Answer {
                 // Both words arrive as numbers that are cast straight to the enum values, so the
                 // order of the accepted words must match the order of the enums. The dereference
                 // requires that each argument is present when the body runs.
                 const auto group =
                     core::settings::PermissionGroup(static_cast<core::settings::PermissionGroup::Value>(*a.word(0)));
                 const auto mode =
                     core::settings::PermissionMode(static_cast<core::settings::PermissionMode::Value>(*a.word(1)));
                 auto set = core::settings::Settings(a.core->db()).set_permission(group, mode);
                 if (!set) return db_fail(set);
                 return std::string("null");
               }});
  b.push_back({"activity_list", [](const Args& a, Shell&) -> Answer {
                 std::uint32_t limit = default_activity;
                 // A limit that was not given holds another alternative of the variant, so get_if
                 // returns null and the default of 100 stays.
                 if (const auto* given = std::get_if<std::int64_t>(&a.values[0])) {
                   // Checked in 64 bits before narrowing: -1 and 4294967296 are refused here,
                   // where a plain cast would have turned them into 4294967295 and 0.
                   if (*given < 0 || *given > std::numeric_limits<std::uint32_t>::max()) {
                     return fail("invalid args `limit` for command `activity_list`: invalid value: integer `" +
                                 std::to_string(*given) + "`, expected u32");
                   }
                   // A large but valid limit is lowered, not refused: 5000 becomes 1000, while 0
                   // and 250 pass unchanged.
                   limit = static_cast<std::uint32_t>(std::min<std::int64_t>(*given, most_activity));
                 }
                 auto rows = core::activity::ActivityLog(a.core->db()).list(limit);
                 if (!rows) return db_fail(rows);
                 return core::activity::to_json(*rows);
               }});
  b.push_back({"undo_available", [](const Args& a, Shell&) -> Answer {
                 // Two layers are read here: a database error fails the command, while a plain no
                 // is a successful answer of false.
                 auto available = core::undo::UndoStore(a.core->db()).available(a.whole(0));
                 if (!available) return db_fail(available);
                 return std::string(*available ? "true" : "false");
               }});
  b.push_back(
      {"undo_change", [](const Args& a, Shell&) -> Answer {
         // The outcome record is the answer even when the undo itself failed, so the caller must
         // look inside it. This differs from scan_run, which returns its failed outcomes on the
         // error side.
         const auto outcome = a.core->undo_change(a.whole(0));
         std::string out;
         // When the outcome cannot be written, anything left in the string is cleared, so that the
         // answer holds the replacement record alone.
         if (!tovelo_common::runtime::write_function_outcome(out, outcome)) {
           out.clear();
           (void)tovelo_common::runtime::write_function_outcome(
               out, tovelo_common::runtime::FunctionOutcome::error("bad_result", "The undo's result cannot be shown."));
         }
         return out;
       }});
  b.push_back({"language_get", [](const Args& a, Shell&) -> Answer {
                 auto choice = core::language::choice(a.core->db());
                 if (!choice) return db_fail(choice);
                 return language_info(std::move(*choice)).to_json();
               }});
  // The steps run from the lasting to the visible: store the choice, resolve it, remember the
  // language, rebuild the menus, then tell the windows. A failure to store or read back ends the
  // command before anything visible changes.
  b.push_back({"language_set", [](const Args& a, Shell& app) -> Answer {
                 if (auto stored = core::language::set_choice(a.core->db(), a.text(0)); !stored) {
                   return fail(stored.error());
                 }
                 // Read back instead of reusing the argument, so the answer reflects what the
                 // database holds.
                 auto choice = core::language::choice(a.core->db());
                 if (!choice) return db_fail(choice);
                 const auto info = language_info(std::move(*choice));
                 // Must come before the two rebuilds below, which are passed no language and so
                 // depend on the one remembered here.
                 core::language::remember(info.language);
                 tray::relabel(app);
                 // The entry is put in place by setup. The second test matters because calling an
                 // empty std::function throws.
                 if (auto menu_bar = app.state().get<MenuBarRelabel>(); menu_bar && menu_bar->set) menu_bar->set(app);
                 std::string json = info.to_json();
                 // The language is already stored and in use, so a failed event is logged and the
                 // command still succeeds.
                 if (auto sent = app.emit("language", json); !sent) {
                   logger()->warn("could not send the language to the windows: {}", sent.error());
                 }
                 return json;
               }});
  b.push_back({"watch_status",
               [](const Args& a, Shell&) -> Answer { return core::watch::to_json(a.core->watch_status(now_ms())); }});
  b.push_back({"watch_set", [](const Args& a, Shell& app) -> Answer {
                 return watch_answer(app, a.core->set_watch_on(a.yes_no(0)));
               }});
  b.push_back({"watch_put_off", [](const Args& a, Shell& app) -> Answer {
                 // The current time is passed in, so the core measures the delay from the moment
                 // of the command.
                 return watch_answer(app, a.core->watch_put_off(a.text(0), now_ms()));
               }});
  b.push_back({"open_at_login_get", [](const Args&, Shell& app) -> Answer {
                 return with_login_backend(app, [](core::open_at_login::Backend& backend) {
                   return core::open_at_login::state(backend).to_json();
                 });
               }});
  b.push_back({"open_at_login_set", [](const Args& a, Shell& app) -> Answer {
                 // The return type is spelled out because the two returns differ in type, an
                 // Answer and a string, which a lambda cannot deduce. Capturing by reference works
                 // since the lambda runs before this body returns.
                 return with_login_backend(app, [&](core::open_at_login::Backend& backend) -> Answer {
                   auto state = core::open_at_login::set(*a.core, a.yes_no(0), backend);
                   if (!state) return fail(state.error());
                   return state->to_json();
                 });
               }});
  b.push_back({"settings_app_name", [](const Args&, Shell&) -> Answer {
                 // macOS 13 renamed the app: 12 gives System Preferences, 13 and later give System
                 // Settings.
                 return json_text(core::system_settings::os_major() < 13 ? "System Preferences" : "System Settings");
               }});
  // Answered as a bare JSON number, such as 14, not as a quoted text.
  b.push_back(
      {"macos_major", [](const Args&, Shell&) -> Answer { return std::to_string(core::system_settings::os_major()); }});
  b.push_back({"open_settings_page", [](const Args& a, Shell&) -> Answer {
                 if (auto opened = core::system_settings::open(a.text(0)); !opened) return fail(opened.error());
                 return std::string("null");
               }});
  return b;
}

}  // namespace shell::commands
