/*
 * Runs the quick bar's window: the shortcut toggles it, losing the focus hides it, and submitting
 * passes its text to the main window. No state is kept here; whether the bar is open is asked of
 * the shell at each toggle. Hiding also resets the size.
 */
#include "app/shell/quick_bar.hpp"

#include <algorithm>
#include <cmath>

#include "app/shell/commands.hpp"
#include "app/shell/main_window.hpp"
#include "common/log/log.hpp"

namespace shell::quick_bar {

Status register_(Shell& app) {
  Status result;
  // The lambda writes to a local by reference, so this counts on run_on_main returning after it
  // has run.
  app.run_on_main([&] { result = app.register_shortcut(shortcut, [&app] { on_shortcut(app); }); });
  return result;
}

void on_shortcut(Shell& app) { toggle(app); }

void watch_focus(Shell& app) {
  if (!app.has_window(quick_label)) return;
  (void)app.on_window_event(quick_label, [&app](WindowEvent& e) { on_window_event(app, e); });
}

void on_window_event(Shell& app, const WindowEvent& event) {
  if (event.kind == WindowEvent::Kind::focus_out) hide(app);
}

void toggle(Shell& app) {
  // A failed question counts as hidden.
  auto visible = app.is_visible(quick_label);
  if (visible && *visible) {
    hide(app);
  } else {
    show(app);
  }
}

void show(Shell& app) {
  if (!app.has_window(quick_label)) return;
  // Each step is tried even when an earlier one failed.
  (void)app.center(quick_label);
  (void)app.show(quick_label);
  (void)app.focus(quick_label);
  (void)app.emit_to(quick_label, "quick_shown", "null");
}

void hide(Shell& app) {
  (void)app.hide(quick_label);
  (void)app.set_size(quick_label, width, min_height);
}

double clamp_height(double height) {
  // Tested first because std::clamp would let NaN through. Otherwise 50 becomes 92, 200 stays and
  // 500 becomes 320.
  if (!std::isfinite(height)) return min_height;
  return std::clamp(height, min_height, max_height);
}

void resize(Shell& app, double height) {
  (void)app.set_size(quick_label, width, clamp_height(height));
}

void submit(Shell& app, std::string_view text) {
  hide(app);
  tray::show_main(app);
  // The text travels as a JSON string; if it cannot be delivered, a warning is logged and the main
  // window stays in front.
  if (auto sent = app.emit_to(main_label, "quick_problem", commands::json_text(text)); !sent) {
    tovelo_common::log::get("tovelo_desktop_lib::shell::quick_bar")
        ->warn("could not hand the quick bar's text to the main window: {}", sent.error());
  }
}

}  // namespace shell::quick_bar
