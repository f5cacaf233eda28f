// The bodies of the account commands.
#include "app/shell/commands.hpp"

namespace shell::commands {

Bodies account_bodies() { return {}; }

}  // namespace shell::commands
