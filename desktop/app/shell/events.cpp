/*
 * Passes session changes and the watch status on to the pages through the shell's emit, and
 * follows certain control changes by raising the main window.
 */
#include "app/shell/events.hpp"

#include "app/shell/main_window.hpp"
#include "common/log/log.hpp"

namespace shell {

void WindowSink::emit(const CoreEvent& event) {
  // A failed send is logged and does not end the call, so the window is still raised below.
  if (auto sent = app_.emit("core", event.to_json()); !sent) {
    tovelo_common::log::get(log_target)->warn("could not send an event to the window: {}", sent.error());
  }
  const auto* change = std::get_if<CoreEvent::Entry>(&event.value);
  if (!change) return;
  const auto* control = std::get_if<core::session::Entry::Control>(&change->entry.value);
  if (!control) return;
  using core::session::ControlState;
  if (control->state != ControlState::permissions && control->state != ControlState::working) tray::show_main(app_);
}

Status emit_watch_status(Shell& app, std::string_view watch_status_json) {
  return app.emit("watch", watch_status_json);
}

}  // namespace shell
