// The bodies of the update commands: the catalog, UI package and app update statuses, the web
// UI's report that its screens started, and the app's self-update.
#include "app/core/catalog_updates/catalog_updates.hpp"
#include "app/shell/commands.hpp"
#include "app/shell/ui_updates.hpp"
#include "app/shell/updates.hpp"

namespace shell::commands {

Bodies update_bodies() {
  return {
      {"catalog_status",
       [](const Args& a, Shell& app) -> Answer {
         // Without a data folder no downloaded catalog is found; the rest is answered as usual.
         auto data = app.data_dir();
         return core::catalog_updates::status(*a.core, data ? *data : std::filesystem::path()).to_json();
       }},
      {"ui_status", [](const Args&, Shell& app) -> Answer { return ui_updates::status(app).to_json(); }},
      {"ui_ready",
       [](const Args&, Shell&) -> Answer {
         ui_updates::report_in();
         return "null";
       }},
      {"update_check",
       [](const Args&, Shell& app) -> Answer {
         const auto config = updates::config_for(app);
         auto client = core::http::make_curl_get(config.http);
         auto r = updates::update_check(config, *client);
         if (!r) return std::unexpected(json_text(r.error()));
         return *r;
       }},
      {"update_install",
       [](const Args&, Shell& app) -> Answer {
         const auto config = updates::config_for(app);
         auto client = core::http::make_curl_get(config.http);
         auto core = app.state().core();
         auto r = updates::update_install(core.get(), config, *client, updates::exec_program);
         if (!r) return std::unexpected(json_text(r.error()));
         return "null";
       }},
  };
}

}  // namespace shell::commands
