// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/acquisition/measure_mode.h"
#include "core/judging/verdict.h"

namespace clocktest {

// One channel's readings since its log was last cleared: how many, how many passed or
// failed, and the mean, spread and extremes of the signed value.
//
// The mean and the sum of squared deviations are updated by Welford's method. A clock
// reading far from zero with a small spread (10000.012, 10000.013 ...) would make a
// running sum of squares cancel to noise; this stays exact to a few ulps of the spread.
class ChannelStats {
public:
    void add(double value, Verdict verdict);
    void reset() { *this = ChannelStats{}; }
    // Adds the readings other counted, as if each had been added here (Chan's pairwise
    // update of the mean and squared deviations).
    void merge(const ChannelStats& other);

    std::uint64_t count() const { return count_; }
    std::uint64_t passCount() const { return count_ - fails_; }
    std::uint64_t failCount() const { return fails_; }
    // 0 before the first reading.
    double mean() const { return mean_; }
    double min() const { return min_; }
    double max() const { return max_; }
    // The sample standard deviation (divided by n - 1): none below two readings.
    std::optional<double> standardDeviation() const;

private:
    std::uint64_t count_ = 0;
    std::uint64_t fails_ = 0;
    double mean_ = 0.0;
    double squaredDeviations_ = 0.0;
    double min_ = 0.0;
    double max_ = 0.0;
};

// The statistics table: readings, PASS, FAIL, mean, standard deviation, minimum, maximum.
inline constexpr std::size_t kStatsColumns = 7;
using StatsRow = std::array<std::string, kStatsColumns>;

// Column captions; every value column names the mode's unit, e.g. "均值 (PPM)".
StatsRow statsHeaders(MeasureMode mode);
// One channel's cells. Minimum and maximum keep the readings' own resolution (whole PPM,
// tenths of S/D, whole S/M), mean and standard deviation one digit more; a value that
// needs more readings than there are is "—".
StatsRow statsCells(const ChannelStats& stats, MeasureMode mode);

// Fixed-point text with the given number of decimal digits; a value that rounds to zero
// is written without a sign ("0.0", never "-0.0").
std::string fixedText(double value, int decimals);

}  // namespace clocktest
