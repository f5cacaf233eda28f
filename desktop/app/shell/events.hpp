#pragma once
// Events to the pages: the sink through which the service client reaches the windows, and the
// watch status event.

#include <string_view>

#include "app/shell/service_client.hpp"
#include "app/shell/shell.hpp"

namespace shell {

// Sends each change of the session as the event "core" to every window; after a control entry
// that no longer uses the screen (or needs the user) it brings the main window forward.
class WindowSink final : public EventSink {
 public:
  explicit WindowSink(Shell& app) : app_(app) {}
  void emit(const CoreEvent& event) override;

 private:
  Shell& app_;
};

// Sends the watch status (its JSON) as the event "watch"; the caller logs a failure.
Status emit_watch_status(Shell& app, std::string_view watch_status_json);

}  // namespace shell
