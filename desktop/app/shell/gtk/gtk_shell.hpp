#pragma once
// The window shell on GTK 3 with WebKitGTK web views (X11). One GtkApplication with the app's id:
// a second start of the program hands over to the running one as a reopen.

#include <memory>

#include "app/shell/startup.hpp"

namespace shell::gtk {

struct Options {
  // Writes the pages' console messages to standard output (the desktop tests read them).
  bool console_to_stdout = false;
};

std::unique_ptr<AppShell> make_shell(Options options = {});

// The page-side bridge script for a page whose secret is `secret`.
std::string bridge_script(std::string_view secret);

}  // namespace shell::gtk
