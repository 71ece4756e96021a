// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/time/timer.h"

#include <utility>

namespace clocktest {

TimerHandle::TimerHandle(Timer& timer, std::function<void()> handler) : timer_(&timer) {
    timer_->setHandler(std::move(handler));
}

// The source is left empty, so its destructor does not stop the timer that this handle now holds.
TimerHandle::TimerHandle(TimerHandle&& other) noexcept : timer_(std::exchange(other.timer_, nullptr)) {}

TimerHandle& TimerHandle::operator=(TimerHandle&& other) noexcept {
    // Without this test a self-move would release the timer and leave the handle empty.
    if (this != &other) {
        release();
        timer_ = std::exchange(other.timer_, nullptr);
    }
    return *this;
}

void TimerHandle::release() {
    if (!timer_) return;
    timer_->setPeriod(0);
    timer_->setHandler({});
    timer_ = nullptr;
}

}  // namespace clocktest
