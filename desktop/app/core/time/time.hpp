#pragma once
// Instants as ISO 8601 text in UTC, on the proleptic Gregorian calendar.
//
// An instant is a signed 64-bit count of milliseconds since 1970-01-01T00:00:00Z.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace core::time {

// Days since 1970-01-01 (negative before it) of a civil date; month 1 to 12, day 1 to 31.
// Exact for years within ±10^12.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

// "YYYY-MM-DDTHH:MM:SS.mmmZ"; the year has at least four characters (a negative year keeps its
// minus sign inside those four, "-001"), a year past 9999 all its digits.
std::string iso8601(std::int64_t instant_ms);

// Reads "<date>T<time>" ending in "Z" or "+00:00", white space around it ignored; fields of
// decimal digits without fixed widths, seconds up to 60, a fraction cut to milliseconds.
// None for anything else, and for a text whose instant does not fit in 64 bits.
std::optional<std::int64_t> parse_iso8601(std::string_view text);

}  // namespace core::time
