// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Milliseconds since 1970 and the calendar: days, dates and ISO 8601 times.

#include <cstdint>

namespace clocktest {

// a / b rounded towards minus infinity (b > 0): the day or second a time before 1970 is in.
constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace clocktest
