// The bodies of the admin helper commands.
#include "app/shell/commands.hpp"

namespace shell::commands {

Bodies helper_bodies() { return {}; }

}  // namespace shell::commands
