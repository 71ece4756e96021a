// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Milliseconds since 1970 and the calendar: days, dates and ISO 8601 times, by C++20's
// <chrono> calendar (year_month_day over sys_days). GCC 12's library has no time zones
// (current_zone, zoned_time), so a time without an offset is read as local time by
// mktime, in the zone TZ names.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace clocktest {

// a / b rounded towards minus infinity (b > 0): the day or second a time before 1970 is in.
constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// A day of the proleptic Gregorian calendar; month 1 … 12, day 1 … 31.
struct CivilDate {
    int year = 0, month = 0, day = 0;
    friend auto operator<=>(const CivilDate&, const CivilDate&) = default;
};

// The local date of a moment, utcOffsetMin from UTC.
CivilDate localDate(std::int64_t utcMs, int utcOffsetMin);

// Days since 1970-01-01 of a date; empty for no such date (2026-02-30).
std::optional<std::int64_t> daysSinceEpoch(int year, int month, int day);

// The time at utcMs in the local time utcOffsetMin from UTC, as strftime's format writes
// it (whole seconds).
std::string formatTime(std::int64_t utcMs, int utcOffsetMin, const char* strftimeFormat);

// "2026-12-13T19:04:05.123+08:00": the local time utcOffsetMin from UTC.
std::string isoLocalTime(std::int64_t utcMs, int utcOffsetMin);

// Reads a time for --from / --to: YYYY-MM-DD, or YYYY-MM-DDTHH:MM[:SS[.fff]] (a space may
// stand for the T), optionally followed by Z or an offset ±HH:MM / ±HHMM / ±HH. Without
// one it is local time on this machine. Empty on anything else.
std::optional<std::int64_t> parseTimeText(std::string_view text);

}  // namespace clocktest
