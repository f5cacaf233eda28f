// The bodies of the health scan commands.
#include "app/shell/commands.hpp"

namespace shell::commands {

Bodies scan_bodies() { return {}; }

}  // namespace shell::commands
