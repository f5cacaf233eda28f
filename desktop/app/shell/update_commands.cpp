// The bodies of the update commands.
#include "app/shell/commands.hpp"

namespace shell::commands {

Bodies update_bodies() { return {}; }

}  // namespace shell::commands
