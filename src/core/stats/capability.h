// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace clocktest {

// How well a run of readings fits the band -limit .. +limit: the figures of a shift report.
//
// The readings are individual values in time order (no subgroups), so the process spread
// within the run is estimated from the mean moving range (MR̄ / d2, d2 = 1.128 for ranges of
// two): that is the sigma of Cp and Cpk and of the individuals chart. The sample standard
// deviation of all readings (n - 1) gives the overall figures Pp and Ppk. A figure that
// needs more readings than there are, or a spread of zero, is empty rather than infinite;
// so are the indices against a limit that is negative or infinite (no band).
struct Capability {
    std::size_t count = 0;
    double mean = 0.0;
    std::optional<double> standardDeviation;  // sample, n - 1; two readings or more
    std::optional<double> meanMovingRange;    // two readings or more
    std::optional<double> sigmaWithin;        // MR̄ / d2
    std::optional<double> cp, cpk;            // against sigmaWithin
    std::optional<double> pp, ppk;            // against standardDeviation
    // The 95 % lower confidence bound of Ppk (Bissell's approximation): with few values
    // Ppk is an estimate, and this is how low the true index may well be.
    std::optional<double> ppkLower95;
    double min = 0.0, max = 0.0;
};

// Bissell: Ppk - 1.96 * sqrt(1 / (9n) + Ppk² / (2(n - 1))); empty below two values.
std::optional<double> ppkLowerBound95(double ppk, std::size_t n);

// The constants of an individuals and moving-range chart with ranges of two readings.
inline constexpr double kD2 = 1.128;
inline constexpr double kImrFactor = 2.66;    // 3 / d2: individuals limits are mean ± 2.66 MR̄
inline constexpr double kMrUpperFactor = 3.267;  // D4: the moving-range chart's upper limit

Capability capability(const std::vector<double>& values, double limit);

// A run of values in production order reduced to sums that join: its count, mean and
// squared deviations (Welford), its moving ranges, and its first and last value. Two runs
// joined give the figures of the values side by side, exactly: a day after a day, where
// the range across midnight joins them, or bench beside bench, where none does (a range
// between two benches' units measures the benches' offset, not the process within).
struct RunSums {
    std::size_t count = 0;
    double mean = 0.0, squares = 0.0;
    std::size_t movingRanges = 0;
    double movingRangeSum = 0.0;
    double first = 0.0, last = 0.0, min = 0.0, max = 0.0;
};
RunSums runSums(const std::vector<double>& values);
// b measured after a: a's ranges, b's and the one from a's last value to b's first.
RunSums followedBy(const RunSums& a, const RunSums& b);
// a and b measured apart (two benches): their ranges pooled, none between them.
RunSums besides(const RunSums& a, const RunSums& b);
Capability capabilityFromSums(const RunSums& sums, double limit);

// Mean and sum of squared deviations by Welford's method, so readings far from zero with a
// small spread stay exact; the sample standard deviation is sqrt(squares / (n - 1)).
struct MeanAndSquares {
    double mean = 0.0, squares = 0.0;
};
MeanAndSquares meanAndSquares(const std::vector<double>& values);

// The individuals chart: centre line and control limits (mean ± 2.66 × MR̄), and the
// moving-range chart's centre and upper limit (3.267 × MR̄). Empty below two readings.
struct ControlLimits {
    double centre = 0.0;
    double lower = 0.0;
    double upper = 0.0;
    double movingRangeCentre = 0.0;
    double movingRangeUpper = 0.0;
};
std::optional<ControlLimits> individualsChart(const std::vector<double>& values);
std::optional<ControlLimits> individualsChartFromSums(const RunSums& sums);

// |x[i] - x[i-1]| for i = 1 .. n-1.
std::vector<double> movingRanges(const std::vector<double>& values);

// Equal-width bins over [lo, hi] that also cover the band ±limit, about √n of them
// (5 to 30). A value on an inner edge goes to the bin above it; the top edge is inclusive.
struct Histogram {
    double lo = 0.0;
    double width = 1.0;
    std::vector<std::size_t> counts;
    double edge(std::size_t i) const { return lo + width * static_cast<double>(i); }
};
Histogram histogram(const std::vector<double>& values, double limit);

}  // namespace clocktest
