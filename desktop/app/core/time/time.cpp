/*
 * Converts between millisecond instants and ISO 8601 text with integer arithmetic alone, without
 * time zones or the C library's calendar. Writing splits an instant into a day number and a time
 * of day and turns the day into a date; reading checks each field and goes back through
 * days_from_civil. Both directions count years from March in eras of 400 years, so their constants
 * must stay in step. The functions share no state.
 */
#include "app/core/time/time.hpp"

#include <array>

#include <fmt/format.h>

#include "common/text/utf8.hpp"

namespace core::time {

namespace {

constexpr std::int64_t ms_per_day = 86'400'000;

// C++ division rounds toward zero, so -1 / 400 is 0. Eras before year 0 need the floor, -1, hence
// the step down when there is a remainder and the signs differ.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Inverse of days_from_civil. Day 0 gives z 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10,
// which is 1970-01-01.
Civil civil_from_days(std::int64_t days) {
  // Moves the origin to 0000-03-01. With years starting in March the leap day comes last and
  // shifts no other month.
  const std::int64_t z = days + 719'468;
  const std::int64_t era = floor_div(z, 146'097);
  const std::int64_t doe = z - era * 146'097;                                  // 0 to 146096
  // Takes the leap days passed so far out of doe, so that dividing by 365 gives whole years.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;  // 0 to 399
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);            // 0 to 365
  const std::int64_t mp = (5 * doy + 2) / 153;                                 // 0 to 11, from March
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February end a March-based year and belong to the next civil one.
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// A non-empty run of ASCII digits, at most `max`; none otherwise (also on overflow).
std::optional<std::uint64_t> digits(std::string_view s, std::uint64_t max) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps v near max, so the multiplication cannot wrap.
    if (v > max) return std::nullopt;  // leading zeros never push v past max
  }
  return v;
}

// Splits at `sep` into exactly `N` parts.
template <std::size_t N>
std::optional<std::array<std::string_view, N>> split_exact(std::string_view s, char sep) {
  std::array<std::string_view, N> parts;
  for (std::size_t i = 0; i < N; ++i) {
    const std::size_t at = s.find(sep);
    if (i + 1 == N) {
      // A separator left in the last part means too many parts: "1-2-3-4" fails for N = 3, and so
      // does "1-2".
      if (at != std::string_view::npos) return std::nullopt;
      parts[i] = s;
    } else {
      if (at == std::string_view::npos) return std::nullopt;
      parts[i] = s.substr(0, at);
      s.remove_prefix(at + 1);
    }
  }
  return parts;
}

// Years past this cannot give an instant that fits in 64 bits.
constexpr std::uint64_t max_year = 1'000'000'000;

}  // namespace

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // January and February count as months 10 and 11 of the year before.
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t m = month;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + static_cast<std::int64_t>(day) - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + doe - 719'468;
}

std::string iso8601(std::int64_t instant_ms) {
  std::int64_t days = instant_ms / ms_per_day;
  std::int64_t ms = instant_ms % ms_per_day;
  // The remainder takes the sign of the instant. For -1 it becomes 86399999 on day -1, giving
  // 1969-12-31T23:59:59.999Z.
  if (ms < 0) {
    ms += ms_per_day;
    --days;
  }
  const Civil c = civil_from_days(days);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", c.year, c.month, c.day, ms / 3'600'000,
                     ms / 60'000 % 60, ms / 1000 % 60, ms % 1000);
}

std::optional<std::int64_t> parse_iso8601(std::string_view text) {
  std::string_view s = tovelo_common::text::trim_white_space(text);
  if (s.ends_with("Z")) {
    s.remove_suffix(1);
  } else if (s.ends_with("+00:00")) {
    s.remove_suffix(6);
  } else {
    return std::nullopt;
  }
  const std::size_t t = s.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  const std::string_view date = s.substr(0, t);
  std::string_view clock = s.substr(t + 1);

  const auto ymd = split_exact<3>(date, '-');
  if (!ymd) return std::nullopt;
  const auto year = digits((*ymd)[0], max_year);
  const auto month = digits((*ymd)[1], 12);
  const auto day = digits((*ymd)[2], 31);
  if (!year || !month || !day || *month < 1 || *day < 1) return std::nullopt;

  std::int64_t millis = 0;
  // The fraction is cut off before the clock is split, since the seconds field accepts digits
  // only.
  if (const std::size_t dot = clock.find('.'); dot != std::string_view::npos) {
    const std::string_view fraction = clock.substr(dot + 1);
    clock = clock.substr(0, dot);
    for (char c : fraction) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    // Missing places count as zero and later ones are dropped: "5" gives 500, "1239" gives 123.
    for (std::size_t i = 0; i < 3; ++i) {
      millis = millis * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    }
  }
  const auto hms = split_exact<3>(clock, ':');
  if (!hms) return std::nullopt;
  const auto hours = digits((*hms)[0], 23);
  const auto minutes = digits((*hms)[1], 59);
  // Second 60 is accepted and carries over, so 23:59:60 is the next day's midnight.
  const auto seconds = digits((*hms)[2], 60);
  if (!hours || !minutes || !seconds) return std::nullopt;

  const std::int64_t days =
      days_from_civil(static_cast<std::int64_t>(*year), static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  const auto in_day = static_cast<std::int64_t>(((*hours * 60 + *minutes) * 60 + *seconds) * 1000) + millis;
  std::int64_t result = 0;
  // max_year still allows days whose milliseconds exceed 64 bits, so both steps are checked.
  if (__builtin_mul_overflow(days, ms_per_day, &result)) return std::nullopt;
  if (__builtin_add_overflow(result, in_day, &result)) return std::nullopt;
  return result;
}

}  // namespace core::time
