// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/display/trend_data.h"

#include <algorithm>
#include <cmath>

#include "core/display/channel_stats.h"

namespace clocktest {

namespace {

// Folds timed readings into one fixed ring of time buckets per channel, then turns the stored
// extremes into a value axis with round ticks. append() keeps each ring in time order, which lets
// firstSince() bisect it. range() starts at that index and merges the channels' extremes, and
// trendAxis() widens the result by the limit band before roundAxis() rounds it outwards.
std::int64_t bucketStart(std::int64_t ms) {
    const std::int64_t r = ms % TrendData::kBucketMs;
    // The remainder takes the sign of ms, so a negative one is lifted by one bucket to round down:
    // -30 gives -100, not 0.
    return ms - (r < 0 ? r + TrendData::kBucketMs : r);
}

}  // namespace

void TrendData::append(int channel, std::int64_t ms, double value) {
    if (channel < 1 || channel > kChannelCount) return;
    Ring& r = ring(channel);
    const std::int64_t start = bucketStart(ms);
    if (r.size > 0) {
        Bucket& newest = r.buckets[(r.next + kCapacity - 1) % kCapacity];
        // A reading with an older start is merged into the newest bucket too, so start times
        // strictly increase along the ring.
        if (start <= newest.startMs) {
            newest.sum += value;
            newest.min = std::min(newest.min, value);
            newest.max = std::max(newest.max, value);
            ++newest.count;
            return;
        }
    }
    r.buckets[r.next] = Bucket{start, value, value, value, 1};
    r.next = (r.next + 1) % kCapacity;
    r.size = std::min(r.size + 1, kCapacity);
}

void TrendData::clear() {
    for (Ring& r : rings_) r.next = r.size = 0;
}

const TrendData::Bucket& TrendData::bucket(int channel, std::size_t i) const {
    const Ring& r = ring(channel);
    // Until the ring is full, next equals size and this is simply i; after that, next is the
    // oldest slot. i must be below size.
    return r.buckets[(r.next + kCapacity - r.size + i) % kCapacity];
}

std::size_t TrendData::firstSince(int channel, std::int64_t fromMs) const {
    // Buckets are in time order: bisect for the first one ending after fromMs.
    std::size_t lo = 0, hi = size(channel);
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (bucket(channel, mid).startMs + kBucketMs > fromMs) hi = mid;
        else lo = mid + 1;
    }
    return lo;
}

std::optional<std::pair<double, double>> TrendData::range(std::int64_t fromMs) const {
    std::optional<std::pair<double, double>> r;
    for (int ch = 1; ch <= kChannelCount; ++ch) {
        for (std::size_t i = firstSince(ch, fromMs); i < size(ch); ++i) {
            const Bucket& b = bucket(ch, i);
            if (!r) r = {b.min, b.max};
            r->first = std::min(r->first, b.min);
            r->second = std::max(r->second, b.max);
        }
    }
    return r;
}

ValueAxis trendAxis(const TrendData& data, std::int64_t fromMs, double limit) {
    const bool band = std::isfinite(limit) && limit > 0.0;
    double lo = band ? -limit : 0.0, hi = band ? limit : 0.0;
    if (const auto r = data.range(fromMs)) {
        lo = band ? std::min(lo, r->first) : r->first;
        hi = band ? std::max(hi, r->second) : r->second;
    } else if (!band) {
        return {};
    }
    return roundAxis(lo, hi);
}

ValueAxis roundAxis(double lo, double hi) {
    // For 3 and 3 half is 1, giving 2 to 4; without this the step below would come from log10(0).
    if (!(hi > lo)) {  // one value: open up around it
        const double half = std::max(std::abs(hi) * 0.1, 1.0);
        lo -= half;
        hi += half;
    }
    const double room = (hi - lo) * 0.05;
    lo -= room;
    hi += room;
    const double raw = (hi - lo) / 5.0;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / magnitude;
    // For 0 to 10 the room makes it -0.5 to 10.5, raw is 2.2, the step 5 and the ends -5 and 15.
    const double step = (f <= 1.0 ? 1.0 : f <= 2.0 ? 2.0 : f <= 5.0 ? 5.0 : 10.0) * magnitude;
    return {std::floor(lo / step) * step, std::ceil(hi / step) * step, step};
}

std::string tickText(double value, double step) {
    // Step 0.5 gives ceil(0.301), one decimal; the tiny subtraction keeps 0.01 at two when log10
    // is slightly off.
    const int decimals = step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    return fixedText(value, decimals);
}

}  // namespace clocktest
