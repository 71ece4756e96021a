// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>

namespace clocktest {

// The test unit measures up to five clocks, channels 1 to 5.
inline constexpr int kFirstChannel = 1;
inline constexpr int kChannelCount = 5;
inline constexpr int kLastChannel = kFirstChannel + kChannelCount - 1;

constexpr bool isChannel(int k) { return k >= kFirstChannel && k <= kLastChannel; }

// One value per channel, addressed by the channel number as the user sees it (1 to 5).
template <typename T>
class PerChannel {
public:
    T& operator[](int k) { return items_[index(k)]; }
    const T& operator[](int k) const { return items_[index(k)]; }

    auto begin() { return items_.begin(); }
    auto end() { return items_.end(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    static constexpr std::size_t index(int k) { return static_cast<std::size_t>(k - kFirstChannel); }
    std::array<T, kChannelCount> items_{};
};

}  // namespace clocktest
