// The bodies of the settings and activity commands.
#include "app/shell/commands.hpp"

namespace shell::commands {

Bodies settings_bodies() { return {}; }

}  // namespace shell::commands
