/*
 * Converts between Unix milliseconds and UTC text through the chrono calendar, with no time zone
 * data. iso8601 splits the count into a whole day and the rest within it. parse_iso8601 checks
 * fixed positions, then builds the day and adds the clock fields, so text written for years 0 to
 * 9999 reads back to the same count.
 */
#include "app/core/auth/instants.hpp"

#include <fmt/format.h>

#include <chrono>

namespace core::auth::instants {

namespace {

// Rounds down where plain division rounds toward zero, so instants before 1970 land on the right
// day: -1 ms gives day -1 with 86,399,999 ms left, 1969-12-31T23:59:59.999Z.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string iso8601(std::int64_t ms) {
  using namespace std::chrono;
  const std::int64_t day_ms = 86'400'000;
  const std::int64_t day_count = floor_div(ms, day_ms);
  const std::int64_t rest = ms - day_count * day_ms;
  const year_month_day ymd{sys_days{days{day_count}}};
  const std::int64_t h = rest / 3'600'000, m = rest / 60'000 % 60, s = rest / 1000 % 60, f = rest % 1000;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), h, m, s, f);
}

std::optional<std::int64_t> parse_iso8601(std::string_view t) {
  while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_space(t.back())) t.remove_suffix(1);
  int y, mo, d, h, mi, s;
  // The length test has to precede t[4]: once it passes, the fixed positions up to 18 exist.
  if (!digits(t, 0, 4, y) || t.size() < 19 || t[4] != '-' || !digits(t, 5, 2, mo) || t[7] != '-' ||
      !digits(t, 8, 2, d) || t[10] != 'T' || !digits(t, 11, 2, h) || t[13] != ':' || !digits(t, 14, 2, mi) ||
      t[16] != ':' || !digits(t, 17, 2, s))
    return std::nullopt;
  // The day is held to 31 whatever the month, so 2023-02-31 passes and becomes March 3. Second 60
  // passes too and runs into the next minute.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  std::size_t at = 19;
  int frac = 0;
  if (at < t.size() && t[at] == '.') {
    ++at;
    const std::size_t start = at;
    int scale = 100;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
      // Digits past the third are dropped, not rounded: .5 gives 500 and .1239 gives 123.
      if (scale > 0) frac += (t[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
  }
  const std::string_view zone = t.substr(at);
  if (zone != "Z" && zone != "+00:00") return std::nullopt;
  using namespace std::chrono;
  // Days past the month's end roll over, as a plain field count would.
  const sys_days base = sys_days{year_month_day{year{y}, month{static_cast<unsigned>(mo)}, day{1}}} + days{d - 1};
  return static_cast<std::int64_t>(base.time_since_epoch().count()) * 86'400'000 +
         static_cast<std::int64_t>(h) * 3'600'000 + static_cast<std::int64_t>(mi) * 60'000 +
         static_cast<std::int64_t>(s) * 1000 + frac;
}

}  // namespace core::auth::instants
