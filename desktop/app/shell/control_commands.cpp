// The bodies of the screen control commands.
#include "app/core/capture/capture.hpp"
#include "app/core/control/desktop.hpp"
#include "app/shell/commands.hpp"

namespace shell::commands {

// Success carries JSON text, and a failure carries the error passed through json_text; a request
// with nothing to report answers the literal null.
Bodies control_bodies() {
  Bodies b;
  b.push_back({"control_permissions", [](const Args&, Shell&) -> Answer {
                 std::string out;
                 core::control::check_permissions().serialize(out);
                 return out;
               }});
  b.push_back({"control_ask_permission", [](const Args& a, Shell&) -> Answer {
                 // A missing first argument counts as 0 and asks for the screen; another number,
                 // such as 1, asks for accessibility.
                 const auto which = a.word(0).value_or(0) == 0 ? core::control::Permission::screen
                                                                : core::control::Permission::accessibility;
                 if (auto r = core::control::ask_for(which); !r) return std::unexpected(json_text(r.error()));
                 return std::string("null");
               }});
  b.push_back({"capture_window", [](const Args&, Shell&) -> Answer {
                 auto c = core::capture::pick_window();
                 if (!c) return std::unexpected(json_text(c.error()));
                 // A pick can succeed and still hold no window, which is answered as null and not
                 // as an error.
                 return *c ? (*c)->to_json() : std::string("null");
               }});
  return b;
}

}  // namespace shell::commands
