#pragma once
// The background watch's rules: an ordinary app that has kept the processor busy for half an hour,
// urgent disk problems, and the cards the user can put off; with the state they keep in the
// setting `watch`.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/scan/scan.hpp"

namespace core::watch {

inline constexpr double kBusyPercent = 80.0;
inline constexpr std::int64_t kStreakGapMs = 720'000;        // seen again within 12 minutes
inline constexpr std::int64_t kBusyAfterMs = 1'800'000;      // reported after 30 minutes
inline constexpr std::int64_t kNotifyAgainMs = 604'800'000;  // seven days
inline constexpr double kDiskFullGb = 2.0;

struct SeenApp {
  std::string app_id;
  std::string name;
  std::string kind;
  double cpu_percent = 0;
  bool operator==(const SeenApp&) const = default;
};

struct BusyStreak {
  std::string app_id;
  std::string name;
  std::int64_t since = 0;
  std::int64_t last = 0;
  bool operator==(const BusyStreak&) const = default;
};

struct WatchState {
  std::optional<BusyStreak> busy;
  std::map<std::string, std::int64_t> put_off;   // card → until
  std::map<std::string, std::int64_t> notified;  // card → when
  bool operator==(const WatchState&) const = default;
};
// {"busy": ... | null, "put_off": {...}, "notified": {...}}
std::string to_json(const WatchState& state);
// Lenient: missing members are empty, a streak may be an array of its four values; a text that
// does not read as a state is the empty state.
WatchState state_from_json(std::string_view text);

struct BusyApp {
  std::string app_id;
  std::string name;
  std::uint64_t minutes = 0;
  bool operator==(const BusyApp&) const = default;
};

struct WatchStatus {
  bool on = true;
  std::optional<BusyApp> busy;
  std::map<std::string, std::int64_t> put_off;
  bool operator==(const WatchStatus&) const = default;
};
// {"on": ..., "busy": {...} | null, "put_off": {...}}
std::string to_json(const WatchStatus& status);

// The apps of a listing of the busiest apps that carry every member the watch reads.
std::vector<SeenApp> seen_apps(const nlohmann::json& listing);
// Call and meeting apps (the Mac's bundle ids, Windows' and this system's executables and app
// ids) and the app itself, ignoring ASCII case: never reported.
bool is_call_app(std::string_view app_id);
// The busiest ordinary app at 80 % or more, passing over `skip` (the front app).
std::optional<std::pair<std::string, std::string>> busy_in(const std::vector<SeenApp>& apps,
                                                           const std::optional<std::string>& skip);
// "disk_failing" or "disk_full" from the scan's disk section.
std::optional<std::string> urgent(const scan::LastScan& scan);

// "disk_full", "disk_failing", "battery_service" or "busy_app:" with an id of 1 to 255 letters,
// digits, ".", "_" and "-".
bool is_card(std::string_view card);
// How long a put-off of the card lasts.
std::int64_t put_off_period(std::string_view card);

// The status of a state at `now` (`on` as stored).
WatchStatus status_of(const WatchState& state, bool on, std::int64_t now);
// One round on a state: the state after it, and whether the busy report changed.
bool look(WatchState& state, const std::vector<SeenApp>& apps, const std::optional<std::string>& front, std::int64_t now);
// Whether the card of this scan is due for a notification, given the state.
std::optional<std::string> notification_due(const WatchState& state, const scan::LastScan& scan, std::int64_t now);

}  // namespace core::watch
