// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/stats/capability.h"

#include <algorithm>
#include <cmath>

namespace clocktest {

namespace {

std::optional<double> ratio(double numerator, std::optional<double> sigma, double factor) {
    if (!sigma || !(*sigma > 0.0)) return std::nullopt;
    return numerator / (factor * *sigma);
}

}  // namespace

std::optional<double> ppkLowerBound95(double ppk, std::size_t n) {
    if (n < 2) return std::nullopt;
    const double dn = static_cast<double>(n);
    return ppk - 1.96 * std::sqrt(1.0 / (9.0 * dn) + ppk * ppk / (2.0 * (dn - 1.0)));
}

std::vector<double> movingRanges(const std::vector<double>& values) {
    std::vector<double> out;
    for (std::size_t i = 1; i < values.size(); ++i) out.push_back(std::abs(values[i] - values[i - 1]));
    return out;
}

MeanAndSquares meanAndSquares(const std::vector<double>& values) {
    MeanAndSquares r;
    std::size_t n = 0;
    for (const double v : values) {
        ++n;
        const double delta = v - r.mean;
        r.mean += delta / static_cast<double>(n);
        r.squares += delta * (v - r.mean);
    }
    return r;
}

Capability capability(const std::vector<double>& values, double limit) {
    Capability c;
    c.count = values.size();
    if (values.empty()) return c;
    const auto [mean, squares] = meanAndSquares(values);
    const std::size_t n = values.size();
    c.mean = mean;
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    c.min = *lo;
    c.max = *hi;
    if (n < 2) return c;

    c.standardDeviation = std::sqrt(squares / static_cast<double>(n - 1));
    const std::vector<double> ranges = movingRanges(values);
    double sum = 0.0;
    for (const double r : ranges) sum += r;
    c.meanMovingRange = sum / static_cast<double>(ranges.size());
    c.sigmaWithin = *c.meanMovingRange / kD2;

    // No band to be capable against: an infinite limit passes everything, a negative one
    // (a typing slip the verdict still applies) fails everything.
    if (!std::isfinite(limit) || limit < 0.0) return c;
    const double upper = limit, lower = -limit;
    const double toNearest = std::min(upper - mean, mean - lower);
    c.cp = ratio(upper - lower, c.sigmaWithin, 6.0);
    c.cpk = ratio(toNearest, c.sigmaWithin, 3.0);
    c.pp = ratio(upper - lower, c.standardDeviation, 6.0);
    c.ppk = ratio(toNearest, c.standardDeviation, 3.0);
    if (c.ppk) c.ppkLower95 = ppkLowerBound95(*c.ppk, n);
    return c;
}

std::optional<ControlLimits> individualsChart(const std::vector<double>& values) {
    const Capability c = capability(values, 0.0);
    if (!c.meanMovingRange) return std::nullopt;
    const double mr = *c.meanMovingRange;
    return ControlLimits{c.mean, c.mean - kImrFactor * mr, c.mean + kImrFactor * mr, mr, kMrUpperFactor * mr};
}

Histogram histogram(const std::vector<double>& values, double limit) {
    Histogram h;
    if (values.empty()) return h;
    double lo = *std::min_element(values.begin(), values.end());
    double hi = *std::max_element(values.begin(), values.end());
    if (std::isfinite(limit) && limit > 0.0) {
        lo = std::min(lo, -limit);
        hi = std::max(hi, limit);
    }
    const auto bins = std::clamp<std::size_t>(
        static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(values.size())))), 5, 30);
    if (!(hi > lo)) {  // one value and no band: a unit-wide window around it
        lo -= 0.5;
        hi += 0.5;
    }
    h.lo = lo;
    h.width = (hi - lo) / static_cast<double>(bins);
    h.counts.assign(bins, 0);
    for (const double v : values) {
        // Readings are decimals (tenths at most) and edges sums of binary fractions, so a
        // reading on an inner edge may compute a rounding step below it: 1.2 / 0.4 is
        // 2.9999999999999996. A millionth of a bin's width puts it in the bin above, as drawn.
        const double q = std::floor((v - lo) / h.width + 1e-6);
        ++h.counts[static_cast<std::size_t>(std::clamp(q, 0.0, static_cast<double>(bins - 1)))];
    }
    return h;
}

}  // namespace clocktest
