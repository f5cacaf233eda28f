// The bodies of the quick bar commands.
#include "app/shell/commands.hpp"
#include "app/shell/quick_bar.hpp"

namespace shell::commands {

// Each body answers with JSON null whatever the window calls did, so the page learns nothing of
// their failures.
Bodies quick_bodies() {
  return {
      {"quick_submit",
       [](const Args& a, Shell& app) -> Answer {
         quick_bar::submit(app, a.text(0));
         return std::string("null");
       }},
      {"quick_hide",
       [](const Args&, Shell& app) -> Answer {
         quick_bar::hide(app);
         return std::string("null");
       }},
      {"quick_resize",
       [](const Args& a, Shell& app) -> Answer {
         // The page's number is passed on as it is, since resize does the limiting.
         quick_bar::resize(app, a.number(0));
         return std::string("null");
       }},
  };
}

}  // namespace shell::commands
