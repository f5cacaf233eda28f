// The bodies of the quick bar commands.
#include "app/shell/commands.hpp"

namespace shell::commands {

Bodies quick_bodies() { return {}; }

}  // namespace shell::commands
