// The bodies of the screen control commands.
#include "app/shell/commands.hpp"

namespace shell::commands {

Bodies control_bodies() { return {}; }

}  // namespace shell::commands
