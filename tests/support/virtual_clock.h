// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <string>

#include "core/time/timer.h"

namespace clocktest::testing {

// Virtual time for timer-driven code: advance(ms) fires every due tick in time order
// (timers created earlier first on a tie) without sleeping.
class VirtualClock final : public TimerFactory {
public:
    class VirtualTimer final : public Timer {
    public:
        VirtualTimer(VirtualClock& clock, std::string_view name) : clock_(clock), name_(name) {}
        void setPeriod(int ms) override {
            period_ = ms;
            due_ = ms > 0 ? clock_.now_ + ms : kNever;
        }
        int period() const override { return period_; }
        void tick() { fire(); }

    private:
        friend class VirtualClock;
        VirtualClock& clock_;
        std::string name_;
        int period_ = 0;
        std::int64_t due_ = kNever;
    };

    Timer& createTimer(std::string_view name = {}) override { return timers_.emplace_back(*this, name); }

    // The timer created under a layout name, e.g. "时钟1"; nullptr if there is none.
    const Timer* timer(std::string_view name) const {
        for (const auto& t : timers_)
            if (t.name_ == name) return &t;
        return nullptr;
    }

    std::int64_t now() const { return now_; }

    void advance(std::int64_t ms) {
        const std::int64_t end = now_ + ms;
        for (;;) {
            VirtualTimer* next = nullptr;
            for (auto& t : timers_)
                if (t.due_ <= end && (!next || t.due_ < next->due_)) next = &t;
            if (!next) break;
            now_ = next->due_;
            next->due_ = now_ + next->period_;  // the handler may set a new period
            next->tick();
        }
        now_ = end;
    }

private:
    static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
    std::deque<VirtualTimer> timers_;  // stable addresses
    std::int64_t now_ = 0;
};

}  // namespace clocktest::testing
