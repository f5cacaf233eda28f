#pragma once
// The main window: brought forward by one operation, hidden (never closed) by the close button.

#include "app/shell/shell.hpp"

namespace shell {

inline constexpr std::string_view main_label = "main";
inline constexpr std::string_view quick_label = "quick";

namespace tray {
// Shows, un-minimises and focuses the main window; each failure ignored; nothing without one.
void show_main(Shell& app);
}  // namespace tray

namespace notify {
// Whether the main window is on screen; false without one or when the question fails.
bool window_shown(Shell& app);
}  // namespace notify

// A close request hides the window instead; every other event is ignored.
void on_main_window_event(Shell& app, WindowEvent& event);

}  // namespace shell
