// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/stats/capability.h"

#include <algorithm>
#include <cmath>

namespace clocktest {

namespace {

std::optional<double> ratio(double numerator, std::optional<double> sigma, double factor) {
    // Written as a negated comparison so that a NaN sigma is refused along with zero and negative
    // ones.
    if (!sigma || !(*sigma > 0.0)) return std::nullopt;
    return numerator / (factor * *sigma);
}

}  // namespace

std::optional<double> ppkLowerBound95(double ppk, std::size_t n) {
    if (n < 2) return std::nullopt;
    const double dn = static_cast<double>(n);
    // With ppk 1.33 and n = 25 the root is sqrt(0.00444 + 0.03685) = 0.203, so the bound is 1.33 -
    // 0.40 = 0.93.
    return ppk - 1.96 * std::sqrt(1.0 / (9.0 * dn) + ppk * ppk / (2.0 * (dn - 1.0)));
}

std::vector<double> movingRanges(const std::vector<double>& values) {
    std::vector<double> out;
    // Starting at 1 leaves the result empty for no value or one, without computing size() - 1,
    // which would wrap at zero.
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
        // One factor is the distance from the old mean, the other from the new, so the mean must
        // be updated between them. For 2 then 4: delta is 2, the mean becomes 3, and squares grows
        // by 2 * 1 = 2.
        r.squares += delta * (v - r.mean);
    }
    return r;
}

RunSums runSums(const std::vector<double>& values) {
    RunSums s;
    // front(), back() and the dereferenced extremes below need at least one value.
    if (values.empty()) return s;
    const auto [mean, squares] = meanAndSquares(values);
    s.count = values.size();
    s.mean = mean;
    s.squares = squares;
    for (const double r : movingRanges(values)) s.movingRangeSum += r;
    s.movingRanges = values.size() - 1;
    s.first = values.front();
    s.last = values.back();
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    s.min = *lo;
    s.max = *hi;
    return s;
}

RunSums besides(const RunSums& a, const RunSums& b) {
    // An empty run's zeros are placeholders; merged in, they would pass for a real minimum,
    // maximum, first or last value.
    if (a.count == 0) return b;
    if (b.count == 0) return a;
    RunSums s;
    // The parallel form of Welford's sums (Chan et al.): no subtraction of large squares.
    const double na = static_cast<double>(a.count), nb = static_cast<double>(b.count), n = na + nb;
    const double delta = b.mean - a.mean;
    s.count = a.count + b.count;
    s.mean = a.mean + delta * nb / n;
    // The last term is the spread between the two means. For {1, 3} and {5, 7}: 2 + 2 + 16 * 2 * 2
    // / 4 = 20, the same as around the joint mean 4.
    s.squares = a.squares + b.squares + delta * delta * na * nb / n;
    s.movingRanges = a.movingRanges + b.movingRanges;
    s.movingRangeSum = a.movingRangeSum + b.movingRangeSum;
    s.first = a.first;
    s.last = b.last;
    s.min = std::min(a.min, b.min);
    s.max = std::max(a.max, b.max);
    return s;
}

RunSums followedBy(const RunSums& a, const RunSums& b) {
    RunSums s = besides(a, b);
    // An empty side has no end value to measure from, so no joining range is added.
    if (a.count > 0 && b.count > 0) {
        ++s.movingRanges;
        s.movingRangeSum += std::abs(b.first - a.last);
    }
    return s;
}

Capability capabilityFromSums(const RunSums& sums, double limit) {
    Capability c;
    c.count = sums.count;
    if (sums.count == 0) return c;
    const std::size_t n = sums.count;
    const double mean = sums.mean;
    c.mean = mean;
    c.min = sums.min;
    c.max = sums.max;
    if (n < 2) return c;

    c.standardDeviation = std::sqrt(sums.squares / static_cast<double>(n - 1));
    // Two or more values can still have no moving range, as when besides() joins runs of one value
    // each. The within figures then stay empty while Pp and Ppk are computed.
    if (sums.movingRanges > 0) {
        c.meanMovingRange = sums.movingRangeSum / static_cast<double>(sums.movingRanges);
        c.sigmaWithin = *c.meanMovingRange / kD2;
    }

    // No band to be capable against: an infinite limit passes everything, a negative one
    // (a typing slip the verdict still applies) fails everything.
    if (!std::isfinite(limit) || limit < 0.0) return c;
    const double upper = limit, lower = -limit;
    // Negative when the mean lies outside the band, which makes cpk and ppk negative too. With
    // limit 10, mean 4 and sigma 2, cp is 20 / 12 = 1.67 and cpk is 6 / 6 = 1.
    const double toNearest = std::min(upper - mean, mean - lower);
    c.cp = ratio(upper - lower, c.sigmaWithin, 6.0);
    c.cpk = ratio(toNearest, c.sigmaWithin, 3.0);
    c.pp = ratio(upper - lower, c.standardDeviation, 6.0);
    c.ppk = ratio(toNearest, c.standardDeviation, 3.0);
    if (c.ppk) c.ppkLower95 = ppkLowerBound95(*c.ppk, n);
    return c;
}

Capability capability(const std::vector<double>& values, double limit) { return capabilityFromSums(runSums(values), limit); }

std::optional<ControlLimits> individualsChartFromSums(const RunSums& sums) {
    // The limit plays no part here: only the mean and the mean moving range are taken from the
    // result.
    const Capability c = capabilityFromSums(sums, 0.0);
    if (!c.meanMovingRange) return std::nullopt;
    const double mr = *c.meanMovingRange;
    return ControlLimits{c.mean, c.mean - kImrFactor * mr, c.mean + kImrFactor * mr, mr, kMrUpperFactor * mr};
}

std::optional<ControlLimits> individualsChart(const std::vector<double>& values) {
    return individualsChartFromSums(runSums(values));
}

Histogram histogram(const std::vector<double>& values, double limit) {
    Histogram h;
    if (values.empty()) return h;
    double lo = *std::min_element(values.begin(), values.end());
    double hi = *std::max_element(values.begin(), values.end());
    // An infinite limit would make the bin width infinite, so only a finite positive one widens
    // the range.
    if (std::isfinite(limit) && limit > 0.0) {
        lo = std::min(lo, -limit);
        hi = std::max(hi, limit);
    }
    // 50 values give ceil(7.07) = 8 bins; 10 values give 4, raised to 5.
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
        // The largest value can compute q = bins, one past the end; the clamp puts it in the last
        // bin.
        ++h.counts[static_cast<std::size_t>(std::clamp(q, 0.0, static_cast<double>(bins - 1)))];
    }
    return h;
}

}  // namespace clocktest
