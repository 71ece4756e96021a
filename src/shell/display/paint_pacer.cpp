// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/display/paint_pacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include "shell/display/picture_label.h"

namespace clocktest {

double paintPeriodMs(double refreshHz) {
    constexpr double kUnknownHz = 60;
    constexpr double kShortestMs = 8;            // 125 Hz; faster screens get a paint every other refresh
    constexpr double kLongestMs = 1000.0 / 30;  // slower screens still get 30 paints a second
    const double hz = refreshHz > 0 ? refreshHz : kUnknownHz;  // NaN compares false too
    return std::clamp(1000.0 / hz, kShortestMs, kLongestMs);
}

PaintPacer::PaintPacer(QWidget& window, Timer& release, std::function<std::int64_t()> monotonicMs,
                       std::function<void(bool windowPass)> beforePaint, QObject* parent)
    : QObject(parent),
      window_(&window),
      release_(release, [this] { sendHeld(); }),
      monotonicMs_(std::move(monotonicMs)),
      beforePaint_(std::move(beforePaint)) {}

PaintPacer::~PaintPacer() {
    // The handle stops the timer once this body is done.
    const bool held = holding();
    // Qt posts the window no new request while it counts the held one as on its way: the
    // window would never paint again without this one.
    if (held && window_) QCoreApplication::postEvent(window_, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}

double PaintPacer::periodMs() const {
    const QScreen* screen = window_ ? window_->screen() : nullptr;
    return paintPeriodMs(screen ? screen->refreshRate() : 0.0);
}

int PaintPacer::intervalMs() const { return static_cast<int>(std::ceil(periodMs())); }

bool PaintPacer::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // A label drawing its own picture paints into an image: nothing reaches the screen, so
    // there is nothing to commit or show first. Committing there broke the pacing of the
    // record's commits to the window's paints.
    if (type == QEvent::Paint && PictureLabel::takingPicture()) return false;
    if (type == QEvent::UpdateRequest && watched == window_.data() && !letThrough()) return true;
    if ((type == QEvent::Paint || type == QEvent::UpdateRequest) && beforePaint_)
        beforePaint_(type == QEvent::UpdateRequest && watched == window_.data());
    return false;
}

bool PaintPacer::letThrough() {
    const auto now = static_cast<double>(monotonicMs_());
    const double period = periodMs();
    // The next point on the grid, as the millisecond clock and timer can meet it (a point
    // that sums to a whole millisecond give or take rounding is that millisecond).
    constexpr double kRounding = 1e-6;
    const double next = lastDueMs_ ? std::ceil(*lastDueMs_ + period - kRounding) : now;
    if (!sending_) {
        if (holding()) return false;  // the one held is sent when the interval is up
        if (now < next) {
            release_.setPeriod(static_cast<int>(std::clamp(next - now, 1.0, std::ceil(period))));
            return false;
        }
    }
    // On time: the grid goes on. The timer is set from a clock read in whole milliseconds
    // and fires up to a millisecond after its time, so "on time" is within 2 ms of the
    // point. Later than that, the window had nothing to paint or the program was busy: the
    // grid starts again at this paint, so that the next one does not follow it at once.
    constexpr double kOnTimeMs = 2;
    lastDueMs_ = lastDueMs_ && now < next + kOnTimeMs ? *lastDueMs_ + period : now;
    return true;
}

void PaintPacer::sendHeld() {
    release_.setPeriod(0);
    if (!window_) return;
    sending_ = true;
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(window_, &request);
    sending_ = false;
}

}  // namespace clocktest
