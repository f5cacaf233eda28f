// The bodies of the status commands.
#include "app/shell/commands.hpp"

namespace shell::commands {

Bodies status_bodies() { return {}; }

}  // namespace shell::commands
