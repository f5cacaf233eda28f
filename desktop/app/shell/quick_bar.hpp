#pragma once
// The quick bar: a small window, found by its label each time, that the global shortcut shows and
// hides, that hides itself when it loses the focus, that grows with its content between a floor
// and a ceiling, and whose submitted text the main window takes over.

#include <string_view>

#include "app/shell/shell.hpp"

namespace shell::quick_bar {

// Keybinder's form of Alt+Space, and how users see it.
inline constexpr std::string_view shortcut = "<Alt>space";
inline constexpr std::string_view shortcut_label = "⌥ Space";
inline constexpr double width = 620;
inline constexpr double min_height = 92;
inline constexpr double max_height = 320;

// Registers the shortcut on the main thread; the shell's error text when it cannot be had.
Status register_(Shell& app);
// A press of the shortcut (releases never reach the app).
void on_shortcut(Shell& app);
// Hides the bar whenever its window loses the focus; nothing without the window.
void watch_focus(Shell& app);
void on_window_event(Shell& app, const WindowEvent& event);

void toggle(Shell& app);
// Centres, shows and focuses the bar, then tells its page alone ("quick_shown").
void show(Shell& app);
// Hides the bar and resets it to its smallest size for the next showing.
void hide(Shell& app);
// The height kept between the floor and the ceiling; anything not finite is the floor.
double clamp_height(double height);
void resize(Shell& app, double height);
// Hides the bar, shows the main window and hands it the text as it came ("quick_problem").
void submit(Shell& app, std::string_view text);

}  // namespace shell::quick_bar
