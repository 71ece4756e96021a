// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/time/timer.h"

namespace clocktest {

// The period (ms) of the repaints of a window on a screen refreshed `refreshHz` times a
// second: one refresh; 60 Hz when the screen does not say (0, negative or not a number),
// and never outside 8–33.3 ms (125–30 Hz), so that a screen reporting a wild rate
// neither paints at every event-loop pass nor makes the window feel slow.
double paintPeriodMs(double refreshHz);

// Paints one window at most once per screen refresh, and runs a step before every paint
// of the application. Installed as an application event filter.
//
// Qt gathers a window's changes and posts the window one UpdateRequest, which paints
// them all; at the line's full rate readings come in hundreds of event-loop passes a
// second, and each pass asked for a paint of its own, though a screen shows 60 pictures a
// second. An UpdateRequest for the window that comes less than one interval after the
// last one let through is held back, and one is sent when the interval is up. Nothing is
// lost meanwhile: what changed stays marked in Qt's repaint manager, which posts no
// further request while one is on its way (it counts the held one as on its way until a
// request is delivered), and the one sent paints all of it. A request that comes after a
// quiet interval goes through at once, so a lone reading, a key or a click shows as soon
// as before. Other windows (dialogs) have their own requests and are never held.
//
// While changes keep coming, the paints keep to a grid one refresh period apart, counted
// from the first paint after a quiet spell, so that the window paints as often as the
// screen refreshes (60 times a second at 60 Hz) and no oftener. The clock and the timer
// count whole milliseconds, so a paint falls on the millisecond of its point on the grid or
// up to 2 ms after it (at 60 Hz, 17, 17 and 16 ms apart in turn on time), never before
// it, and a late paint does not shift the grid. Each interval rounded up to 17 ms and
// counted from the last paint instead, with the timer's lateness on top, gave 56 paints a
// second, and a reading waited up to 18 ms for the paint that showed it.
//
// `beforePaint` runs before each paint that happens, in any window: a request let through
// or sent at the interval's end, and every Paint event (a window uncovered paints without
// a request). A held request runs nothing. Its argument is true for the window's own
// request, which starts a pass that paints all that changed: what is changed then joins
// that pass. What a single widget's Paint event changes would be painted in a pass of its
// own, in which the controls laid over it (a value box's unit label) are not painted again.
class PaintPacer final : public QObject {
public:
    // `release` is the pacer's own timer; `monotonicMs` the clock it measures intervals on.
    PaintPacer(QWidget& window, Timer& release, std::function<std::int64_t()> monotonicMs,
               std::function<void(bool windowPass)> beforePaint, QObject* parent = nullptr);
    ~PaintPacer() override;

    // The period for the screen the window is on now, and the longest a change waits for
    // its paint (the period rounded up to a whole millisecond).
    double periodMs() const;
    int intervalMs() const;
    // A request is being held; one is sent when the interval is up.
    bool holding() const { return release_.period() != 0; }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool letThrough();
    void sendHeld();

    QPointer<QWidget> window_;
    TimerHandle release_;
    std::function<std::int64_t()> monotonicMs_;
    std::function<void(bool windowPass)> beforePaint_;
    // The grid's point of the last request that went through (ms, on monotonicMs_).
    std::optional<double> lastDueMs_;
    bool sending_ = false;                     // the request sent at an interval's end is on its way
};

}  // namespace clocktest
