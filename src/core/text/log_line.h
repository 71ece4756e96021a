// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

#include "core/judging/verdict.h"
#include "core/time/wall_clock.h"

namespace clocktest {

// One log line, e.g. " 9:5:7...+12 PPM !!!\r\n" or " 14:30:2..-150 PPM ×\r\n" (UTF-8;
// the cross is GBK A1 C1 once exported). No leading zeros in the time. The channel's log
// box shows it and the record rebuilds it from a stored reading.
std::string logLine(const LocalTime& time, Verdict verdict, std::string_view valueText,
                    std::string_view unitText);

}  // namespace clocktest
