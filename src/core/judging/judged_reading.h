// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/acquisition/measure_mode.h"
#include "core/acquisition/reading_decoder.h"
#include "core/judging/verdict.h"
#include "core/limits/bench_verification.h"
#include "core/time/wall_clock.h"

namespace clocktest {

// A judged reading as every listener sees it. The views point into the caller's text and
// limit: valid during the call that hands it over, not after.
struct JudgedReading {
    int channel = 0;
    const Reading* reading = nullptr;
    MeasureMode mode = MeasureMode::SecondsPerDay;
    std::string_view text;  // the signed value as shown, e.g. "+0.5"
    float magnitude = 0.0f;
    double value = 0.0;  // the signed value in the unit shown
    std::string_view limitText;
    Verdict verdict = Verdict::Pass;
    WallTime time;
    std::string_view unitSerial;  // the serial of the channel's unit; empty for none
    // The bench's verification of the reading (BenchVerifier), when one is set.
    BenchFlag benchFlag = BenchFlag::None;
    std::optional<double> checkBias = std::nullopt;
    // Its bytes waited in a backlog while the program could not read (ReadingPipeline):
    // `time` is when it was taken, later than when the unit sent it.
    bool backlog = false;
};

// The signed value as the value box shows it and the log writes it, e.g. "-0.5".
void shownValue(const Reading& reading, std::string& out);

// Judges the reading's magnitude (never its sign) against the limit at `time`.
// `shown` is shownValue() of the reading, kept by the caller for as long as the result
// is used; the mode, serial and bench fields are left for the caller to fill in.
JudgedReading judgeReading(const Reading& reading, std::string_view shown, const LimitText& limit,
                           const WallTime& time);

}  // namespace clocktest
