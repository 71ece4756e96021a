// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/app/banner.h"

namespace clocktest {

// Steps the banner left: from 40, tick 5000 returns -4960 and tick 5001 returns 64.
int BannerScroller::tick() {
    left_ -= 1;
    if (++counter_ > kTicksPerCycle) {
        left_ = kRestartLeft;
        counter_ = 0;
    }
    return left_;
}

}  // namespace clocktest
