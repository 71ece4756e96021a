// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/acquisition/channels.h"

namespace clocktest {

// The trend's points, kept apart from the widget so its bounds and scaling can be
// checked without painting.
//
// Each channel has a ring of 100 ms buckets holding the minimum, maximum and mean of the
// readings that arrived in that tenth of a second. A reading costs one bucket update and
// the memory is fixed; 4096 buckets span 409.6 s, more than the five minutes shown,
// however fast the readings come.
class TrendData {
public:
    static constexpr std::int64_t kBucketMs = 100;
    static constexpr std::size_t kCapacity = 4096;
    static constexpr std::int64_t kWindowMs = 5 * 60 * 1000;
    static_assert(static_cast<std::int64_t>(kCapacity) * kBucketMs > kWindowMs);

    struct Bucket {
        std::int64_t startMs = 0;
        double sum = 0.0;
        double min = 0.0;
        double max = 0.0;
        std::uint32_t count = 0;
        double mean() const { return sum / count; }
    };

    // Channels 1 to 5; time in milliseconds on a clock that never goes back.
    void append(int channel, std::int64_t ms, double value);
    void clear();

    std::size_t size(int channel) const { return ring(channel).size; }
    // The i-th bucket of a channel, oldest first.
    const Bucket& bucket(int channel, std::size_t i) const;
    // Index of the oldest bucket that still covers time at or after fromMs (size() if none).
    std::size_t firstSince(int channel, std::int64_t fromMs) const;
    // Smallest and largest reading of all channels from fromMs on; none without readings.
    std::optional<std::pair<double, double>> range(std::int64_t fromMs) const;

private:
    struct Ring {
        std::array<Bucket, kCapacity> buckets{};
        std::size_t next = 0;  // where the next new bucket goes
        std::size_t size = 0;
    };
    Ring& ring(int channel) { return rings_[static_cast<std::size_t>(channel - 1)]; }
    const Ring& ring(int channel) const { return rings_[static_cast<std::size_t>(channel - 1)]; }

    std::array<Ring, kChannelCount> rings_{};
};

// A value axis: ends and tick step, the step 1, 2 or 5 times a power of ten.
struct ValueAxis {
    double lo = -1.0;
    double hi = 1.0;
    double step = 1.0;
};

// About five round steps covering the readings from fromMs on and the band ±limit, with
// a little room so neither touches the frame. An infinite or non-positive limit draws
// no band and does not widen the axis.
ValueAxis trendAxis(const TrendData& data, std::int64_t fromMs, double limit);
// About five round steps (1, 2 or 5 times a power of ten) covering lo … hi with a little
// room; a single value is opened up around itself.
ValueAxis roundAxis(double lo, double hi);
// A tick's label with as many decimals as the step needs ("-0.5" for step 0.5, "20" for 10).
std::string tickText(double value, double step);

}  // namespace clocktest
