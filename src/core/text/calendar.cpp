// SPDX-License-Identifier: GPL-3.0-or-later
// Dates and ISO 8601 times over <chrono>'s calendar (calendar.h).
#include "core/text/calendar.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace clocktest {

namespace chr = std::chrono;

// The offset is added to the instant before the calendar split, so arithmetic on UTC days yields
// the local fields. floor rounds towards minus infinity: utcMs −1 with offset 0 falls on
// 1969-12-31, not on 1970-01-01.
CivilDate localDate(std::int64_t utcMs, int utcOffsetMin) {
    const chr::milliseconds local{utcMs + std::int64_t{utcOffsetMin} * 60000};
    const chr::year_month_day ymd{chr::floor<chr::days>(chr::sys_time<chr::milliseconds>(local))};
    return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
            static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

std::optional<std::int64_t> daysSinceEpoch(int year, int month, int day) {
    // The range test comes before the conversions below because chrono's month and day hold only
    // small unsigned values; a month of 257 or −1 must not reach them.
    if (year < static_cast<int>(chr::year::min()) || year > static_cast<int>(chr::year::max()) || month < 1 ||
        month > 12 || day < 1 || day > 31)
        return std::nullopt;
    const chr::year_month_day ymd{chr::year{year}, chr::month{static_cast<unsigned>(month)},
                                  chr::day{static_cast<unsigned>(day)}};
    // Day 31 passes the range test in every month; ok() knows the month's length and rejects 31
    // April, or 29 February outside a leap year.
    if (!ymd.ok()) return std::nullopt;
    return chr::sys_days{ymd}.time_since_epoch().count();
}

std::string formatTime(std::int64_t utcMs, int utcOffsetMin, const char* strftimeFormat) {
    const std::int64_t local = utcMs + std::int64_t{utcOffsetMin} * 60000;
    // Plain division would put −1 ms into second 0; floorDiv gives −1, which is 23:59:59 of the
    // day before.
    const auto seconds = static_cast<std::time_t>(floorDiv(local, 1000));
    std::tm tm{};
    // The offset is already in the seconds, so they are split as UTC; localtime_r would add the
    // machine's own zone on top.
    gmtime_r(&seconds, &tm);
    char buf[64];
    // strftime returns 0 when the text does not fit the buffer, whose contents are then
    // unspecified, so the result is an empty string.
    return std::strftime(buf, sizeof buf, strftimeFormat, &tm) > 0 ? buf : "";
}

std::string isoLocalTime(std::int64_t utcMs, int utcOffsetMin) {
    const chr::sys_time<chr::milliseconds> local{chr::milliseconds{utcMs + std::int64_t{utcOffsetMin} * 60000}};
    const auto day = chr::floor<chr::days>(local);
    const chr::year_month_day ymd{day};
    // Because day was floored, the difference lies between 0 and 24 hours even before 1970, and no
    // field comes out negative.
    const chr::hh_mm_ss time{local - day};
    // The sign is printed separately: −210 gives "-03:30", whereas dividing it as it stands would
    // put a minus on both parts.
    const int offset = utcOffsetMin < 0 ? -utcOffsetMin : utcOffsetMin;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03d%c%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()),
                  utcOffsetMin < 0 ? '-' : '+', offset / 60, offset % 60);
    return buf;
}

std::optional<std::int64_t> parseTimeText(std::string_view text) {
    std::size_t pos = 0;
    // Takes exactly the given count of ASCII digits and moves pos only on success.
    const auto number = [&](std::size_t digits, int& out) {
        if (pos + digits > text.size()) return false;
        out = 0;
        for (std::size_t k = 0; k < digits; ++k) {
            const char c = text[pos + k];
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        pos += digits;
        return true;
    };
    const auto literal = [&](char c) {
        if (pos < text.size() && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    if (!number(4, y) || !literal('-') || !number(2, mo) || !literal('-') || !number(2, d)) return {};
    if (pos < text.size()) {
        if (!literal('T') && !literal(' ')) return {};
        if (!number(2, h) || !literal(':') || !number(2, mi)) return {};
        if (literal(':')) {
            if (!number(2, s)) return {};
            if (literal('.')) {
                std::size_t digits = 0;
                // The digits weigh 100, 10, 1 and then 0: ".5" is 500 ms, and ".1239" is cut to
                // 123 ms, its last digit read but without effect.
                int scale = 100;
                for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++digits) {
                    ms += (text[pos] - '0') * scale;
                    scale /= 10;
                }
                if (digits == 0) return {};
            }
        }
    }
    // Second 60 is let through for leap seconds; the sum below carries it into the next minute.
    if (h > 23 || mi > 59 || s > 60) return {};
    // The calendar check: 2026-02-30 is no date.
    const auto days = daysSinceEpoch(y, mo, d);
    if (!days) return {};

    // Stays empty when the text names no offset, which differs from the 0 that Z sets and selects
    // the mktime path below.
    std::optional<int> offsetMin;
    if (pos < text.size()) {
        if (literal('Z')) {
            offsetMin = 0;
        } else if (text[pos] == '+' || text[pos] == '-') {
            const int sign = text[pos++] == '-' ? -1 : 1;
            int oh = 0, om = 0;
            if (!number(2, oh)) return {};
            if (pos < text.size()) {
                // The result is ignored because the colon is optional; "+08:" still fails, as two
                // digits must follow.
                literal(':');
                if (!number(2, om)) return {};
            }
            if (oh > 23 || om > 59) return {};
            offsetMin = sign * (oh * 60 + om);
        }
        if (pos != text.size()) return {};
    }

    const std::int64_t wallMs = ((*days * 24 + h) * 60 + mi) * std::int64_t{60000} + std::int64_t{s} * 1000 + ms;
    // A wall clock ahead of UTC is later than UTC, so the offset is subtracted: 08:00+08:00 is 480
    // − 480 minutes, midnight UTC.
    if (offsetMin) return wallMs - std::int64_t{*offsetMin} * 60000;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // A negative value leaves it to mktime to decide whether summer time applies on that date.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1) && !(y == 1969 && mo == 12 && d == 31)) return {};
    return std::int64_t{t} * 1000 + ms;
}

}  // namespace clocktest
