/*
 * Pins the conversion between milliseconds since 1970 and ISO 8601 text in UTC, in both
 * directions, with tables of exact values that reach the limits of 64-bit integers. A round trip
 * then feeds the writer's output to the reader over two centuries of days. The day count that
 * bounds that loop has its own checks at the end, around leap days and in years before 1.
 */
#include "app/core/time/time.hpp"

#include <climits>

#include <gtest/gtest.h>

namespace {

using core::time::days_from_civil;
using core::time::iso8601;
using core::time::parse_iso8601;

constexpr std::int64_t day_ms = 86'400'000;

TEST(TimeTest, WritesInstants) {
  struct Case {
    std::int64_t ms;
    std::string_view text;
  };
  // Instants before 1970 must be split by rounding down: -1 is the last millisecond of 1969, not a
  // negative fraction of the first day. Years are padded to four characters with the minus sign
  // included, as in "-001", and longer years are written in full without a plus sign.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {951'782'400'000, "2000-02-29T00:00:00.000Z"},   // leap day of a 400-year leap year
      {1'709'251'199'999, "2024-02-29T23:59:59.999Z"},  // last millisecond of a leap day
      {-2'203'891'200'000, "1900-03-01T00:00:00.000Z"},  // 1900 has no leap day
      {253'402'300'799'999, "9999-12-31T23:59:59.999Z"},
      {253'402'300'800'000, "10000-01-01T00:00:00.000Z"},
      {-62'167'219'200'000, "0000-01-01T00:00:00.000Z"},
      {-62'167'219'200'001, "-001-12-31T23:59:59.999Z"},
      {INT64_MAX, "292278994-08-17T07:12:55.807Z"},
      {INT64_MIN, "-292275055-05-16T16:47:04.192Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(iso8601(c.ms), c.text) << c.ms;
}

TEST(TimeTest, ReadsTexts) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> ms;
  };
  // Digit counts are free, but each field has a fixed range. The day is only checked against 31,
  // so February 30th runs over into March: 1'709'164'800'000 for the 29th plus one day of
  // 86'400'000 gives 1'709'251'200'000. Second 60 is accepted, 61 is not. Fraction digits count by
  // place, so ".5" is 500 and ".05" is 50. The zone must be "Z" or "+00:00"; even "-00:00" is
  // refused.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T00:00:00.000+00:00", 0},
      {"1970-01-01T00:00:00.5Z", 500},
      {"1970-01-01T00:00:00.05Z", 50},
      {"1970-01-01T00:00:00.123456Z", 123},
      {"1970-01-01T00:00:00.999999Z", 999},  // cut, not rounded
      {"1970-01-01T00:00:00.Z", 0},
      {"2024-02-29T00:00:00Z", 1'709'164'800'000},
      {"2024-02-30T00:00:00Z", 1'709'251'200'000},  // same as March 1st
      {"2024-03-01T00:00:00Z", 1'709'251'200'000},
      {"2024-01-01T23:59:60Z", 1'704'153'600'000},  // the next minute's first second
      {"2024-5-6T7:8:9Z", 1'714'979'289'000},
      {"0002024-05-06T07:08:09Z", 1'714'979'289'000},
      {" \t\n2024-05-06T07:08:09Z\r\n ", 1'714'979'289'000},
      {"\xC2\xA0\xE2\x80\x83" "2024-05-06T07:08:09Z\xE3\x80\x80", 1'714'979'289'000},  // Unicode spaces
      {"292278994-08-17T07:12:55.807Z", INT64_MAX},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-00-01T00:00:00Z", std::nullopt},
      {"2024-01-32T00:00:00Z", std::nullopt},
      {"2024-01-00T00:00:00Z", std::nullopt},
      {"2024-01-01T24:00:00Z", std::nullopt},
      {"2024-01-01T00:60:00Z", std::nullopt},
      {"2024-01-01T00:00:61Z", std::nullopt},
      {"2024-01-01T00:00Z", std::nullopt},
      {"2024-01-01-01T00:00:00Z", std::nullopt},
      {"2024-01T00:00:00Z", std::nullopt},
      {"2024-01-01T00:00:00+02:00", std::nullopt},
      {"2024-01-01T00:00:00-00:00", std::nullopt},
      {"2024-01-01T00:00:00z", std::nullopt},
      {"2024-01-01T00:00:00", std::nullopt},
      {"2024-01-01 00:00:00Z", std::nullopt},
      {"2024-01-01T-1:00:00Z", std::nullopt},
      {"-2024-01-01T00:00:00Z", std::nullopt},
      {"+2024-01-01T00:00:00Z", std::nullopt},
      {"2024-01-01T00:00:00.5xZ", std::nullopt},
      {"2024-01-01T00:00:00.-5Z", std::nullopt},
      {"2024-01-01T:00:00Z", std::nullopt},
      {"2024-01-01TZ", std::nullopt},
      {"", std::nullopt},
      {"Z", std::nullopt},
      {"\xFF" "2024-01-01T00:00:00Z", std::nullopt},
      // Out of range for 64-bit milliseconds: no result, and no overflow on the way.
      {"292278994-08-17T07:12:55.808Z", std::nullopt},
      {"292278995-01-01T00:00:00Z", std::nullopt},
      {"999999999-12-31T23:59:59Z", std::nullopt},
      {"99999999999999999999999-01-01T00:00:00Z", std::nullopt},
      {"2024-000000000000000000000000000001-01T00:00:00Z", 1'704'067'200'000},
      {"2024-01-01T99999999999999999999:00:00Z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_iso8601(c.text), c.ms) << c.text;
}

TEST(TimeTest, RoundTrips) {
  // Every day boundary and odd millisecond across leap years, plus far instants.
  for (std::int64_t day = days_from_civil(1896, 1, 1); day < days_from_civil(2104, 12, 31); day += 1) {
    // 45'296'789 ms is 12:34:56.789, so each day is tried at midnight and at a time where no field
    // is zero.
    for (std::int64_t ms : {day * day_ms, day * day_ms + 45'296'789}) {
      // Stops at the first mismatch; a wrong day rule could otherwise report tens of thousands of
      // failures.
      ASSERT_EQ(parse_iso8601(iso8601(ms)), ms) << iso8601(ms);
    }
  }
  // The negative value is the start of year 0000, the earliest year that can be read back, because
  // the reader refuses a leading minus.
  for (std::int64_t ms : {std::int64_t{0}, INT64_MAX, INT64_MAX - 999, -62'167'219'200'000}) {
    EXPECT_EQ(parse_iso8601(iso8601(ms)), ms) << iso8601(ms);
  }
}

TEST(TimeTest, DaysFromCivil) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  // Two days apart through February 29th. 1900 is divisible by 100 but not by 400, so there the
  // same dates are one day apart.
  EXPECT_EQ(days_from_civil(2000, 3, 1) - days_from_civil(2000, 2, 28), 2);
  EXPECT_EQ(days_from_civil(1900, 3, 1) - days_from_civil(1900, 2, 28), 1);
  // One full calendar cycle: 400 * 365 days plus 97 leap days.
  EXPECT_EQ(days_from_civil(2400, 1, 1) - days_from_civil(2000, 1, 1), 146'097);
  EXPECT_EQ(days_from_civil(0, 3, 1), -719'468);
  // Exactly one cycle before the line above; division that rounds toward zero would go wrong for
  // such years.
  EXPECT_EQ(days_from_civil(-400, 3, 1), -719'468 - 146'097);
}

}  // namespace
