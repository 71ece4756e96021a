// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace clocktest {

// The welcome banner's position: one pixel to the left per tick of its 30 ms timer;
// after 5000 moves it jumps back to left 64 (not the layout's 40) and starts over.
class BannerScroller {
public:
    static constexpr int kPeriodMs = 30;
    static constexpr int kStartLeft = 40;
    static constexpr int kRestartLeft = 64;
    static constexpr int kTicksPerCycle = 5000;

    // Moves the banner and returns its new left position in pixels.
    int tick();
    int left() const { return left_; }

private:
    int left_ = kStartLeft;
    int counter_ = 0;
};

}  // namespace clocktest
