// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <deque>

#include "core/time/timer.h"

namespace clocktest {

// The program's timers: QTimer on the user-interface thread.
//
// A timer restarted with the period it already runs at keeps its QTimer running and only
// moves its due time; a tick that comes before that time is put off to it. A channel's
// indicator timers are restarted at every reading, hundreds of times a second at the
// line's full rate, and restarting a QTimer (out of the event loop's timer list and back
// in) each time cost about 1 % of the program's CPU. The first tick still comes `ms`
// after the last setPeriod() (to within the half millisecond a precise QTimer may come
// early), then one every `ms`.
class QtTimer final : public Timer {
public:
    QtTimer(QObject* parent, std::string_view name);
    void setPeriod(int ms) override;
    int period() const override { return period_; }

private:
    using Clock = std::chrono::steady_clock;
    void timeout();

    QTimer timer_;
    int period_ = 0;
    Clock::time_point due_;  // when the next tick is due
};

class QtTimerFactory final : public TimerFactory {
public:
    explicit QtTimerFactory(QObject* parent = nullptr) : parent_(parent) {}
    Timer& createTimer(std::string_view name) override { return timers_.emplace_back(parent_, name); }

private:
    QObject* parent_;
    std::deque<QtTimer> timers_;
};

}  // namespace clocktest
