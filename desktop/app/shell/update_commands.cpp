// The bodies of the update commands: the catalog, UI package and app update statuses, the web
// UI's report that its screens started, and the app's self-update.
#include "app/shell/commands.hpp"
#include "app/shell/ui_updates.hpp"

namespace shell::commands {

Bodies update_bodies() {
  return {
      {"ui_status", [](const Args&, Shell& app) -> Answer { return ui_updates::status(app).to_json(); }},
      {"ui_ready",
       [](const Args&, Shell&) -> Answer {
         ui_updates::report_in();
         return "null";
       }},
  };
}

}  // namespace shell::commands
