// SPDX-License-Identifier: GPL-3.0-or-later
// The program's QTimer-backed timers, on the real event loop. Only lower bounds on real
// time are asserted (a busy machine can only make a tick late), with a generous wait for
// a tick that must come.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <vector>

#include "shell/time/qt_timer.h"

namespace clocktest {
namespace {

// Runs the event loop until `done` or 5 s have passed.
template <typename Done>
void runUntil(Done done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A timer restarted again and again at the period it runs at ticks only once the period
// has passed since the last restart; a restart at another period takes that period; the
// timer then repeats at its period.
TEST(QtTimerRestart, TheTickComesAPeriodAfterTheLastRestart) {
    const struct {
        const char* name;
        int period;
        int restartPeriod;  // what each restart sets
    } cases[] = {
        {"the same period", 40, 40},
        {"a shorter period", 80, 30},
        {"a longer period", 20, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QObject parent;
        QtTimer timer(&parent, "test");
        std::vector<qint64> ticks;
        QElapsedTimer clock;
        clock.start();
        qint64 lastRestart = 0;
        int periodSet = c.period;
        // Each tick, how long after the last restart it came.
        timer.setHandler([&] {
            ticks.push_back(clock.elapsed());
            EXPECT_GE(clock.elapsed() - lastRestart, periodSet) << "a tick before its time";
        });
        timer.setPeriod(c.period);
        // Restarts every 2 ms or so for 100 ms, longer than either period: a tick comes only
        // if the loop itself ran late by a period on a busy machine.
        while (clock.elapsed() < 100) {
            lastRestart = clock.elapsed();
            periodSet = c.restartPeriod;
            timer.setPeriod(c.restartPeriod);
            while (clock.elapsed() < lastRestart + 2) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        ticks.clear();
        runUntil([&] { return ticks.size() >= 2; });
        ASSERT_GE(ticks.size(), 2U);
        EXPECT_GE(ticks[0], lastRestart + c.restartPeriod);
        EXPECT_GE(ticks[1], ticks[0] + c.restartPeriod - 1);  // then it repeats at its period
        EXPECT_EQ(timer.period(), c.restartPeriod);
        timer.setPeriod(0);
        const std::size_t stopped = ticks.size();
        const qint64 at = clock.elapsed();
        runUntil([&] { return clock.elapsed() > at + 2 * c.restartPeriod; });
        EXPECT_EQ(ticks.size(), stopped) << "ticked after being stopped";
    }
}

}  // namespace
}  // namespace clocktest
