// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QTimer>
#include <deque>

#include "core/time/timer.h"

namespace clocktest {

// The program's timers: QTimer on the user-interface thread.
class QtTimer final : public Timer {
public:
    QtTimer(QObject* parent, std::string_view name);
    void setPeriod(int ms) override;
    int period() const override { return period_; }
    QTimer& qtimer() { return timer_; }

private:
    QTimer timer_;
    int period_ = 0;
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
