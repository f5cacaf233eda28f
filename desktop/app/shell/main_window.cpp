/*
 * Brings the main window forward and turns its close request into hiding, so the same window can
 * be shown again later.
 */
#include "app/shell/main_window.hpp"

namespace shell {

void tray::show_main(Shell& app) {
  if (!app.has_window(main_label)) return;
  (void)app.show(main_label);
  (void)app.unminimize(main_label);
  (void)app.focus(main_label);
}

bool notify::window_shown(Shell& app) {
  if (!app.has_window(main_label)) return false;
  auto visible = app.is_visible(main_label);
  return visible && *visible;
}

void on_main_window_event(Shell& app, WindowEvent& event) {
  if (event.kind != WindowEvent::Kind::close_requested) return;
  // Without this the shell would go on to close the window, and show_main would find none.
  event.prevent_close();
  (void)app.hide(main_label);
}

}  // namespace shell
