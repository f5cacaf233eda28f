#pragma once
// What the settings commands take from the shell's state container besides the core.

#include <functional>

#include "app/shell/shell.hpp"

namespace shell::commands {

// The menu bar's rebuild in the current language, as the setup hook was given it; the command
// `language_set` runs it after relabelling the status-bar menu.
struct MenuBarRelabel {
  std::function<void(Shell&)> set;
};

}  // namespace shell::commands
