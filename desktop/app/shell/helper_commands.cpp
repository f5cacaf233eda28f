// The bodies of the admin helper commands: the daemon's state by the service manager, and
// whether the helper's socket is there.
#include <sys/stat.h>

#include "app/core/app_core/core.hpp"
#include "app/core/helper_install/helper_install.hpp"
#include "app/shell/commands.hpp"
#include "common/json/writer.hpp"

namespace shell::commands {

namespace {

namespace hi = core::helper_install;

// Any kind of file at the path counts; nothing is connected to.
bool socket_there(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

Answer helper_status_answer(bool reachable) {
  const hi::DaemonState state = hi::status();
  std::string out;
  tovelo_common::json::ObjectWriter w(out);
  w.field("state", hi::word(state)).field("reachable", reachable);
  if (state == hi::DaemonState::Unsupported) w.field("detail", hi::unsupported_text());
  w.end();
  return out;
}

const std::string& socket_of(const Args& a) { return a.core->runtime().helper().socket_path(); }

}  // namespace

Bodies helper_bodies() {
  return {
      {"helper_status", [](const Args& a, Shell&) { return helper_status_answer(socket_there(socket_of(a))); }},
      {"helper_install",
       [](const Args& a, Shell&) -> Answer {
         // Probed before registering: a helper this registration starts is not seen yet.
         const bool reachable = socket_there(socket_of(a));
         if (auto r = hi::register_(); !r) return std::unexpected(json_text(r.error()));
         return helper_status_answer(reachable);
       }},
      {"helper_uninstall",
       [](const Args&, Shell&) -> Answer {
         if (auto r = hi::unregister(); !r) return std::unexpected(json_text(r.error()));
         return helper_status_answer(false);
       }},
      {"helper_open_settings",
       [](const Args&, Shell&) -> Answer {
         hi::open_approval_page();
         return std::string("null");
       }},
  };
}

}  // namespace shell::commands
