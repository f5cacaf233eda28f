#pragma once
// Watch notifications: an urgent disk problem told through the desktop's notification service,
// in the current language; a click on it brings the main window forward.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/shell/main_window.hpp"
#include "app/shell/shell.hpp"

namespace shell::notify {

inline constexpr std::string_view thread_name = "watch-notification";

// The desktop's notification service.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // Success once the service has accepted the notification, else the service's error text.
  // `on_click` runs on the main thread when the user clicks the notification.
  virtual std::expected<void, std::string> show(const std::string& title, const std::string& body,
                                                std::function<void()> on_click) = 0;
};

// The session's notification service through libnotify, as the app's identifier.
std::shared_ptr<Notifier> desktop_notifier();

// The title and text of a card that has a notification ("disk_full", "disk_failing"), in the
// current language; nothing for every other card.
std::optional<std::pair<std::string, std::string>> texts_for(std::string_view card);

// Sends the card's notification from a thread of its own and waits for the service's answer. True
// only once the service accepted it: a card the user was never shown must not count as told, so
// that the watch tries it again after its next scan. False for a card without a notification.
bool send(Shell& app, const std::shared_ptr<Notifier>& notifier, std::string_view card);

// What a click does: shows the main window, on the main thread.
void open_main_on_click(Shell& app);

}  // namespace shell::notify
