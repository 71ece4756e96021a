// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/time/wall_clock.h"

#include <ctime>

namespace clocktest {

LocalTime WallTime::local() const {
    constexpr std::int64_t kDaySeconds = 24 * 60 * 60;
    // Floor division: a time before 1970 still gives a time of day from 0:0:0 on.
    const std::int64_t seconds = (utcMs >= 0 ? utcMs / 1000 : (utcMs - 999) / 1000) + utcOffsetMin * 60;
    // The remainder of a negative number is negative in C++, so a day is added and the remainder
    // taken again. With utcMs -1 and no offset, seconds is -1 and ofDay 86399, which is 23:59:59.
    const std::int64_t ofDay = ((seconds % kDaySeconds) + kDaySeconds) % kDaySeconds;
    return {static_cast<int>(ofDay / 3600), static_cast<int>(ofDay / 60 % 60), static_cast<int>(ofDay % 60)};
}

WallTime WallTime::fromLocal(const LocalTime& time, int utcOffsetMin) {
    const std::int64_t localSeconds = time.hour * 3600 + time.minute * 60 + time.second;
    // May be negative: 0:30:0 at offset 480 gives (1800 - 28800) * 1000 = -27000000, which local()
    // turns back into 0:30:0.
    return {(localSeconds - utcOffsetMin * 60) * 1000, utcOffsetMin};
}

WallTime SystemWallClock::now() const {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    localtime_r(&ts.tv_sec, &tm);
    // tm_gmtoff is in seconds east of UTC and belongs to the instant in ts.
    return {static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000, static_cast<int>(tm.tm_gmtoff / 60)};
}

}  // namespace clocktest
