/*
 * Assembles the running app from replaceable parts. default_parts binds each seam to its module,
 * and setup calls the seams in a fixed order: core and language first, then client, icon and
 * menus, and last the connection and background loops. The core and the client are shared through
 * the app's state container, where the commands find them. OfflineClient answers the same
 * interface with refusals or empty results. Failing to get the data folder, the core or the status
 * icon ends setup with an error, whereas a missing quick key is only logged.
 */
#include "app/shell/setup.hpp"


#include <fmt/format.h>

#include "app/core/language/language.hpp"
#include "app/core/open_at_login/open_at_login.hpp"
#include "app/functions/cleanup/cleanup.hpp"
#include "app/functions/registry/register_all.hpp"
#include "app/core/settings/settings.hpp"
#include "app/core/words/words.hpp"
#include "app/shell/app_config.hpp"
#include "app/shell/events.hpp"
#include "app/shell/icon_tone.hpp"
#include "app/shell/main_window.hpp"
#include "app/shell/menu.hpp"
#include "app/shell/quick_bar.hpp"
#include "app/shell/service_link.hpp"
#include "app/shell/settings_commands.hpp"
#include "app/shell/tray.hpp"
#include "app/shell/watch_loop.hpp"
#include "app/shell/ui_updates.hpp"
#include "app/shell/updates.hpp"
#include "app/version.hpp"
#include "common/log/log.hpp"

namespace shell {

namespace fs = std::filesystem;
namespace cl = tovelo_common::catalog_loader;

// Doubled braces print as single ones, and {:?} prints text quoted and escaped, so a reason of bad
// "x" shows as Rejected { reason: "bad \"x\"" } and stays on one log line.
std::string describe_catalog_state(const cl::CatalogState& state) {
  struct Visit {
    std::string operator()(const cl::CatalogState::NotLoaded&) const { return "NotLoaded"; }
    std::string operator()(const cl::CatalogState::Loaded& l) const {
      return fmt::format("Loaded {{ version: {:?}, functions: {}, signed_by: {:?}, source: {:?} }}", l.version,
                         l.functions, l.signed_by, l.source);
    }
    std::string operator()(const cl::CatalogState::Rejected& r) const {
      return fmt::format("Rejected {{ reason: {:?} }}", r.reason);
    }
  };
  return std::visit(Visit{}, state.value);
}

namespace {

// The cleanup's holding folder of this system (nothing without a usable HOME).
std::optional<fs::path> holding_folder() {
  // No layout is not an error here: setup then skips the sweeping and carries on.
  auto layout = functions::cleanup::layout_from_environment();
  if (!layout) return std::nullopt;
  return layout->holding_root;
}

}  // namespace

// What the stand-in answers where the real client would talk to the service.
constexpr std::string_view no_service_link = "This build has no service link yet.";

// Reports the offline state once per call and starts nothing. The sink is used without a check, so
// it must not be null.
void OfflineClient::connect() {
  sink_->emit(CoreEvent{CoreEvent::Connection{core::session::ConnectionState::Offline{}}});
}

// The three empty values are absent optionals, so to_json writes the connection and leaves out
// session, problem and conversation.
Snapshot OfflineClient::snapshot() { return Snapshot{core::session::ConnectionState::Offline{}, {}, {}, {}}; }

std::expected<void, std::string> OfflineClient::open_conversation(std::string_view) {
  // This refusal is looked up in the word table at each call, unlike the fixed text the other
  // refusals use.
  return std::unexpected(std::string(core::words::now()[25]));
}

std::expected<std::string, std::string> OfflineClient::start_problem(std::string_view,
                                                                     std::vector<protocol::Attachment>,
                                                                     std::optional<protocol::StartSource>) {
  return std::unexpected(std::string(no_service_link));
}

std::expected<void, std::string> OfflineClient::send_message(std::string_view, std::vector<protocol::Attachment>) {
  return std::unexpected(std::string(no_service_link));
}

std::expected<std::string, std::string> OfflineClient::start_rescue() {
  return std::unexpected(std::string(no_service_link));
}

// Fills every seam of SetupParts, which matters because setup calls them without testing for an
// empty function, and an empty one would throw. A caller that wants to replace a few parts can
// start from this set.
SetupParts default_parts(bool login_argument) {
  SetupParts p;
  // Captured by value, since the function is called after default_parts has returned.
  p.launched_at_login = [login_argument] { return login_argument; };
  p.open_core = [](const fs::path& file) { return core::Core::open(file); };
  p.take_show_next_start = [](core::Core& c) { return core::open_at_login::take_show_next_start(c); };
  p.open_at_login_at_start = [](core::Core& c) {
    core::open_at_login::at_start(c, *core::open_at_login::platform_backend());
  };
  p.register_functions = [](core::Core& c) { functions::register_all(c.runtime()); };
  p.keep_sweeping = [](const fs::path& holding) { functions::cleanup::keep_sweeping_folder(holding); };
  p.detect_facts = [](core::Core& c) { c.detect_facts(); };
  p.load_catalog = [](core::Core& c, const std::optional<fs::path>& resources, const fs::path& updates) {
    c.load_catalog(core::builtin_catalog_source(resources), updates);
  };
  p.current_language = [](core::Core& c) { return std::string(core::language::current(c.db())); };
  p.remember_language = [](std::string_view code) { core::language::remember(code); };
  p.make_client = [](std::shared_ptr<core::Core> c, std::shared_ptr<EventSink> sink, const ClientConfig& config) {
    return make_service_client(std::move(c), std::move(sink), config);
  };
  p.tray_build = [](Shell& app) { return tray::build(app, quick_bar::show); };
  // The menu bar's own item (Help's contact) is the status icon's too: one handler serves both.
  p.menu_set = [](Shell& app) {
    // The handler keeps a reference to the app, so the app has to outlive the menu. This part runs
    // again on each language change, so it must cope with a menu that is already set.
    menu::set(app, [&app](std::string_view id) { tray::on_menu_event(app, id, quick_bar::show); });
  };
  p.last_scan_tone = [](core::Core& c) { return core::scan::tone_for_scan(c.last_scan()); };
  p.tray_set_tone = [](Shell& app, std::uint8_t tone) { tray::set_tone(app, tone); };
  p.quick_register = [](Shell& app) { return quick_bar::register_(app); };
  p.quick_watch_focus = [](Shell& app) { quick_bar::watch_focus(app); };
  p.spawn_ui_watchdog = [](Shell& app) { ui_updates::spawn_watchdog(app); };
  p.spawn_ui_background = [](Shell& app, const std::string& base) { ui_updates::spawn_background(app, base); };
  p.start_watch_loop = [](Shell& app, std::function<void(Shell&, std::uint8_t)> set_tone) {
    // The tone setter is handed on, so the watch loop colours the icon through the same seam as
    // setup does.
    watch::start(app, watch::system_parts(std::move(set_tone)));
  };
  return p;
}

// The order of the steps carries meaning: later ones use what earlier ones opened, remembered or
// stored. An early return leaves the client unconnected and the background loops unstarted.
std::expected<void, std::string> setup(Shell& app, const SetupParts& parts) {
  auto log = tovelo_common::log::get(log_target);
  // 1-2: how this start came about, then the core on its database.
  const bool at_login = parts.launched_at_login();
  auto data = app.data_dir();
  if (!data) return std::unexpected(data.error());
  auto opened = parts.open_core(*data / core::database_file);
  if (!opened) return std::unexpected(opened.error().text());
  std::unique_ptr<core::Core> c = std::move(*opened);
  // 3: a start at login stays hidden unless the app asked to be shown at its next start.
  bool hide_main = false;
  // The stored wish is read, and thereby cleared, only in a start at login; an ordinary start
  // leaves it for later. With the wish set, hide_main becomes false and the window shows.
  if (at_login) hide_main = !parts.take_show_next_start(*c);
  parts.open_at_login_at_start(*c);
  // 4-8
  parts.register_functions(*c);
  if (auto holding = holding_folder()) parts.keep_sweeping(*holding);
  parts.detect_facts(*c);
  // Loading returns nothing, so a rejected catalog does not stop the start; the outcome is seen in
  // the state logged next.
  parts.load_catalog(*c, app.resource_dir(), *data / core::updates_folder);
  log->info("catalog: {}", describe_catalog_state(c->catalog_state()));
  // Has to precede the building of the icon and menus, which are not told the language.
  parts.remember_language(parts.current_language(*c));
  // 9: the client, with the sink through which it reaches the windows.
  std::shared_ptr<core::Core> shared = std::move(c);
  // The core was moved into shared just above, so c is empty from here on and must not be used.
  ClientConfig config;
  config.ws_url = core::connection::ws_url_for(shared->service_base());
  config.app_version = tovelo_desktop::app_version;
  config.data_dir = *data;
  // Only created at this point; it stays unconnected until the state container is filled.
  auto client = parts.make_client(shared, std::make_shared<WindowSink>(app), config);
  // 10-11
  if (auto built = parts.tray_build(app); !built) return std::unexpected(built.error());
  parts.menu_set(app);
  // The self-updater's endpoint and key from the app configuration, its app folder from here.
  {
    auto updater = updates::config_for(app);
    // This config is the app's configuration and hides the ClientConfig of the same name inside
    // the block. Without one, the values from config_for stay as they are.
    if (auto config = run::inner()) {
      // Only the first endpoint is used, and an empty list keeps the one already there; the key
      // and version are replaced in either case.
      if (!config->updater.endpoints.empty()) updater.endpoint = config->updater.endpoints.front();
      updater.pubkey = config->updater.pubkey;
      updater.current_version = config->package.version;
    }
    app.state().put(std::make_shared<updates::UpdaterConfig>(std::move(updater)));
  }
  // Stores a copy of the function, because parts is only a reference and may be gone when
  // language_set runs this later.
  app.state().put(std::make_shared<commands::MenuBarRelabel>(commands::MenuBarRelabel{parts.menu_set}));
  // Shows the last stored scan's tone at once, before a new scan has run. The same seam is then
  // stored as IconTone for scan_run.
  parts.tray_set_tone(app, parts.last_scan_tone(*shared));
  (void)app.state().put(std::make_shared<IconTone>(IconTone{parts.tray_set_tone}));
  // The app remains usable without the quick key, so this failure does not end setup as one of the
  // icon does.
  if (auto quick = parts.quick_register(app); !quick) log->warn("{} is not available: {}", "⌥ Space", quick.error());
  parts.quick_watch_focus(app);
  // 12
  if (app.has_window(main_label)) {
    (void)app.on_window_event(main_label, [&app](WindowEvent& e) { on_main_window_event(app, e); });
  }
  if (!hide_main) tray::show_main(app);
  // 13-14
  app.state().put_core(shared);
  app.state().put_client(client);
  // Connecting waits until the core and the client are in the state container, because its events
  // may arrive from any thread and a window may answer one with a command that needs both.
  client->connect();
  parts.spawn_ui_watchdog(app);
  parts.spawn_ui_background(app, shared->service_base());
  // The part receives its own copy of the tone setter, so the loop does not depend on parts after
  // setup returns.
  parts.start_watch_loop(app, parts.tray_set_tone);
  return {};
}

}  // namespace shell
