/*
 * Tells the user about a disk problem through the notifier and reports whether the notification
 * was accepted. send looks up the card's texts, shows them from a detached thread and blocks on a
 * future until that thread has the answer. A click comes back through the app's queue to the main
 * window.
 */
#include "app/shell/notify.hpp"

#include <pthread.h>

#include <future>
#include <system_error>
#include <thread>

#include "app/core/words/words.hpp"
#include "common/log/log.hpp"

namespace shell::notify {

namespace {
auto logger() { return tovelo_common::log::get("tovelo_desktop_lib::shell::notify"); }
}  // namespace

std::optional<std::pair<std::string, std::string>> texts_for(std::string_view card) {
  namespace w = core::words;
  const w::Words& words = w::now();
  if (card == "disk_full") return std::pair{std::string(words[w::DISK_FULL_TITLE_MAC]), std::string(words[w::DISK_FULL_TEXT])};
  if (card == "disk_failing") {
    return std::pair{std::string(words[w::DISK_FAILING_TITLE_MAC]), std::string(words[w::DISK_FAILING_TEXT])};
  }
  return std::nullopt;
}

void open_main_on_click(Shell& app) {
  // Posted rather than called directly, so the window work runs from the app's queue and not
  // inside the notifier's callback.
  app.post([&app] { tray::show_main(app); });
}

bool send(Shell& app, const std::shared_ptr<Notifier>& notifier, std::string_view card) {
  auto texts = texts_for(card);
  if (!texts || !notifier) return false;
  // Shared with the detached thread, which may still be inside set_value when this function
  // returns.
  auto accepted = std::make_shared<std::promise<bool>>();
  auto answer = accepted->get_future();
  try {
    std::thread([&app, notifier, accepted, texts = std::move(*texts)] {
      pthread_setname_np(pthread_self(), std::string(thread_name).c_str());
      auto shown = notifier->show(texts.first, texts.second, [&app] { open_main_on_click(app); });
      if (!shown) logger()->warn("the watch's notification did not go out: {}", shown.error());
      accepted->set_value(shown.has_value());
    }).detach();
  } catch (const std::system_error&) {
    // No thread could be started, so nothing was shown and the card counts as not told.
    return false;
  }
  return answer.get();
}

}  // namespace shell::notify
