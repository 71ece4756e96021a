// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/time/qt_timer.h"

namespace clocktest {

QtTimer::QtTimer(QObject* parent, std::string_view name) : timer_(parent) {
    timer_.setObjectName(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    // Coarse timers may slip by 5 %; the indicator's 660 ms and 1800 ms should not.
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { fire(); });
}

void QtTimer::setPeriod(int ms) {
    period_ = ms;
    if (ms > 0) timer_.start(ms);  // start() restarts a running timer
    else timer_.stop();
}

}  // namespace clocktest
