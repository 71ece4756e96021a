// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/judging/judged_reading.h"

namespace clocktest {

// Assigning the sign first discards whatever out held, so a caller can pass one string again and
// again.
void shownValue(const Reading& reading, std::string& out) {
    out = reading.sign;
    out += reading.magnitude;
}

JudgedReading judgeReading(const Reading& reading, std::string_view shown, const LimitText& limit,
                           const WallTime& time) {
    // A deviation of -150 fails a limit of 100 exactly as +150 does.
    const float magnitude = textToFloat(reading.magnitude);
    JudgedReading judged;
    judged.channel = reading.channel;
    judged.reading = &reading;
    judged.text = shown;
    judged.magnitude = magnitude;
    // Only a sign of exactly "-" negates; any other leaves the value positive, so "-" with "0.5"
    // gives -0.5.
    judged.value = reading.sign == "-" ? -static_cast<double>(magnitude) : magnitude;
    judged.limitText = limit.text();
    judged.verdict = judgeMagnitude(magnitude, limit.value());
    judged.time = time;
    return judged;
}

}  // namespace clocktest
