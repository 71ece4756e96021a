// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace clocktest {

struct LocalTime {
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// One reading of the wall clock: the instant in UTC and the local offset in force then,
// so a reading's time is kept without ambiguity across midnight or a change of offset.
struct WallTime {
    std::int64_t utcMs = 0;
    int utcOffsetMin = 0;

    // The local time of day the log line shows.
    LocalTime local() const;
    // A time on 1 January 1970 whose local time of day is `time`; for tests and tools.
    static WallTime fromLocal(const LocalTime& time, int utcOffsetMin = 0);
};

// The wall clock, read once per reading so the log line, the record and every listener
// see one instant.
class WallClock {
public:
    virtual ~WallClock() = default;
    virtual WallTime now() const = 0;
};

class SystemWallClock final : public WallClock {
public:
    WallTime now() const override;
};

}  // namespace clocktest
