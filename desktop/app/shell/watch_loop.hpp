#pragma once
// The background watch: ten minutes after start, and then five minutes after the end of each
// round, one round looks for an app that has been busy for long, runs a health scan when the last
// one is at least two hours old, shows its tone, sends it to the windows and tells the user of an
// urgent disk problem while the main window is not on screen. What counts as busy or urgent, and
// when a card is due again, are the watch rules of the core.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/app_core/core.hpp"
#include "app/functions/apps/apps.hpp"
#include "app/shell/shell.hpp"
#include "common/clock/clock.hpp"

namespace shell::watch {

inline constexpr std::chrono::milliseconds first_wait{600'000};
inline constexpr std::chrono::milliseconds pause{300'000};
// A round scans only when the last scan is at least this old.
inline constexpr std::int64_t scan_age_ms = 7'200'000;

// What a round reaches besides the core, so tests can stand in for the system tools, the status
// icon and the notification service.
struct RoundParts {
  std::shared_ptr<const tovelo_common::clock::Clock> clock = tovelo_common::clock::system_clock();
  std::function<std::optional<functions::apps::WatchLook>()> look_apps;
  std::function<void(Shell&, std::uint8_t)> set_tone;
  // True once the user has been told about the card.
  std::function<bool(Shell&, std::string_view card)> notify;
};

struct LoopParts {
  RoundParts round;
  // Waits this long; false ends the loop. Left empty, the loop sleeps on the app's background
  // wait, which ends it at quit.
  std::function<bool(std::chrono::milliseconds)> wait;
};

// One round at the clock's now; every failure is logged and ends at most the rest of the round.
void watch_round(Shell& app, const core::Core& core, const RoundParts& parts);

// Runs until `wait` answers false: the first wait, then a round whenever the watch is on (only a
// stored false switches it off), then the pause, counted from the end of the round.
void watch_loop(Shell& app, const LoopParts& parts);

// The real parts: the system's apps listing and clock, the desktop's notifications.
LoopParts system_parts(std::function<void(Shell&, std::uint8_t)> set_tone);

// Starts the loop on a background thread of the app's, which lives until the app quits. Rounds
// never overlap, and no worker of the commands' runtime is kept waiting by the loop's long sleeps.
void start(Shell& app, LoopParts parts);

// The diagnostic form of a scan that did not finish: Error { code: "…", message: "…" }, Denied,
// Timeout.
std::string describe(const tovelo_common::runtime::FunctionOutcome& outcome);

}  // namespace shell::watch
