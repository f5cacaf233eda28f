// Notifications through libnotify on the session bus's notification service. The service calls
// back on the default main context (the GTK loop) when the user clicks a notification.
#include <libnotify/notify.h>

#include <mutex>

#include "app/shell/notify.hpp"

namespace shell::notify {

namespace {

class LibNotifier final : public Notifier {
 public:
  std::expected<void, std::string> show(const std::string& title, const std::string& body,
                                        std::function<void()> on_click) override {
    // Names the sender; without a service this fails, and showing then fails with the reason.
    static std::once_flag named;
    std::call_once(named, [] { (void)notify_init(std::string(app_id).c_str()); });
    NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    notify_notification_add_action(
        n, "default", "Open",
        +[](NotifyNotification*, char*, gpointer p) { (*static_cast<std::function<void()>*>(p))(); },
        new std::function<void()>(std::move(on_click)), +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    GError* error = nullptr;
    if (!notify_notification_show(n, &error)) {
      std::string text = error ? error->message : "the notification service did not take it";
      g_clear_error(&error);
      g_object_unref(n);
      return std::unexpected(text);
    }
    // Kept until the service says it closed, so a click still finds its action.
    g_signal_connect(n, "closed", G_CALLBACK(+[](NotifyNotification* self, gpointer) { g_object_unref(self); }), nullptr);
    return {};
  }
};

}  // namespace

std::shared_ptr<Notifier> desktop_notifier() { return std::make_shared<LibNotifier>(); }

}  // namespace shell::notify
