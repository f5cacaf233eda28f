/*
 * Runs the background watch: a thread waits, does a round and waits again until its wait function
 * answers false. Each round looks at the running apps, then scans if the last scan is old enough,
 * passes the results to the windows and may show a notification. The clock, the app listing, the
 * notifier and the wait come in through `RoundParts` and `LoopParts`, so the flow does not depend
 * on where they come from.
 */
#include "app/shell/watch_loop.hpp"

#include <exception>

#include <fmt/format.h>

#include "app/core/settings/settings.hpp"
#include "app/core/watch/watch.hpp"
#include "app/shell/background.hpp"
#include "app/shell/events.hpp"
#include "app/shell/main_window.hpp"
#include "app/shell/notify.hpp"
#include "common/log/log.hpp"

namespace shell::watch {

namespace {

auto logger() { return tovelo_common::log::get("tovelo_desktop_lib::shell::watch"); }

}  // namespace

// Text for the log. The message is printed quoted and escaped, so a line feed in it does not split
// the log line.
std::string describe(const tovelo_common::runtime::FunctionOutcome& outcome) {
  using O = tovelo_common::runtime::FunctionOutcome;
  struct Visit {
    std::string operator()(const O::Ok&) const { return "Ok"; }
    std::string operator()(const O::Error& e) const {
      return fmt::format("Error {{ code: {:?}, message: {:?} }}", e.code, e.message);
    }
    std::string operator()(const O::Denied&) const { return "Denied"; }
    std::string operator()(const O::Timeout&) const { return "Timeout"; }
  };
  return std::visit(Visit{}, outcome.value);
}

// The time is read once, so the look, the age test and the notification record agree. Failing to
// reach the windows is only logged and does not stop the round.
void watch_round(Shell& app, const core::Core& core, const RoundParts& parts) {
  const std::int64_t now = parts.clock->wall_ms();
  // Busy apps: a listing that cannot be had skips this step without a word.
  if (auto look = parts.look_apps ? parts.look_apps() : std::nullopt) {
    if (auto status = core.watch_look(core::watch::seen_apps(look->listing), look->front_app_id, now)) {
      if (auto sent = emit_watch_status(app, core::watch::to_json(*status)); !sent) {
        logger()->warn("could not tell the windows about the watch: {}", sent.error());
      }
    }
  }
  // A scan younger than two hours (or dated after now) ends the round. `now` is never negative,
  // so the bound cannot overflow whatever the stored time.
  if (auto last = core.last_scan(); last && last->at > now - scan_age_ms) return;
  auto scan = core.run_scan(false);
  if (!scan) {
    logger()->warn("the watcher's scan did not finish: {}", describe(scan.error()));
    return;
  }
  parts.set_tone(app, core::scan::tone_for_scan(*scan));
  if (auto sent = app.emit("scan", core::scan::to_json(*scan)); !sent) {
    logger()->warn("could not send the scan to the windows: {}", sent.error());
  }
  auto card = core.watch_notification_due(*scan, now);
  // The card is recorded as shown only after `notify` reports success. With the window open, or
  // after a failed notification, `watch_notified` is not called.
  if (!card || notify::window_shown(app)) return;
  if (parts.notify(app, *card)) core.watch_notified(*card, now);
}

// A false answer from `wait` ends the loop, whether at the first wait or between rounds.
void watch_loop(Shell& app, const LoopParts& parts) {
  if (!parts.wait(first_wait)) return;
  while (true) {
    // Core and setting are fetched anew each turn, so switching the watch on or off takes effect
    // after the current pause without a new thread. The handle goes out of scope before the next
    // wait.
    if (auto core = app.state().core(); core && core::settings::watch_on(core->db())) {
      // An exception costs one round; the loop then pauses and tries again.
      try {
        watch_round(app, *core, parts.round);
      } catch (const std::exception& e) {
        logger()->warn("a round of the watch failed: {}", e.what());
      } catch (...) {
        logger()->warn("a round of the watch failed: {}", "it ended with an unknown failure");
      }
    }
    if (!parts.wait(pause)) return;
  }
}

LoopParts system_parts(std::function<void(Shell&, std::uint8_t)> set_tone) {
  LoopParts p;
  p.round.look_apps = [] { return functions::apps::watch_look(); };
  p.round.set_tone = std::move(set_tone);
  // The notifier is made once, here, and kept by the lambda for all later cards.
  p.round.notify = [notifier = notify::desktop_notifier()](Shell& app, std::string_view card) {
    return notify::send(app, notifier, card);
  };
  return p;  // no wait of its own: the app's background wait, which a quit cuts short
}

// The thread keeps a reference to `app`, which must outlive it. If it cannot be started, the app
// goes on without the watch.
void start(Shell& app, LoopParts parts) {
  const bool started = background::threads_of(app)->start(
      "watch-loop", [&app, parts = std::move(parts)](const background::Wait& wait) mutable {
        // A wait supplied by the caller takes precedence. Filling in the missing one changes the
        // captured parts, which is why the lambda is mutable.
        if (!parts.wait) parts.wait = wait;
        watch_loop(app, parts);
      });
  if (!started) logger()->warn("no background watch while the app runs: {}", "no thread could be started");
}

}  // namespace shell::watch
