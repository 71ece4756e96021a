// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/time/qt_timer.h"

namespace clocktest {

QtTimer::QtTimer(QObject* parent, std::string_view name) : timer_(parent) {
    timer_.setObjectName(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    // Coarse timers may slip by 5 %; the indicator's 660 ms and 1800 ms should not.
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { timeout(); });
}

void QtTimer::setPeriod(int ms) {
    const bool running = timer_.isActive() && ms == period_;
    period_ = ms;
    if (ms <= 0) {
        timer_.stop();
        return;
    }
    due_ = Clock::now() + std::chrono::milliseconds(ms);
    // Running at this period, the QTimer is due no later than the new time: its tick puts
    // itself off.
    if (!running) timer_.start(ms);  // start() restarts a running timer
}

void QtTimer::timeout() {
    const Clock::time_point now = Clock::now();
    // A precise timer may come a fraction of a millisecond before its time by Qt's clock.
    constexpr auto kEarly = std::chrono::microseconds(500);
    if (now + kEarly < due_) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(due_ - now);
        timer_.start(static_cast<int>(left.count()));
        return;
    }
    due_ = now + std::chrono::milliseconds(period_);
    if (timer_.interval() != period_) timer_.start(period_);  // back to the period after a put-off tick
    fire();
}

}  // namespace clocktest
