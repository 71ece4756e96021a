// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/display/paint_pacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace clocktest {

int paintIntervalMs(double refreshHz) {
    constexpr double kUnknownHz = 60;
    constexpr double kShortestMs = 8;  // 125 Hz; faster screens get a paint every other refresh
    constexpr double kLongestMs = 34;  // about 30 Hz
    const double hz = refreshHz > 0 ? refreshHz : kUnknownHz;  // NaN compares false too
    return static_cast<int>(std::clamp(std::ceil(1000.0 / hz), kShortestMs, kLongestMs));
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

int PaintPacer::intervalMs() const {
    const QScreen* screen = window_ ? window_->screen() : nullptr;
    return paintIntervalMs(screen ? screen->refreshRate() : 0.0);
}

bool PaintPacer::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::UpdateRequest && watched == window_.data() && !letThrough()) return true;
    if ((type == QEvent::Paint || type == QEvent::UpdateRequest) && beforePaint_)
        beforePaint_(type == QEvent::UpdateRequest && watched == window_.data());
    return false;
}

bool PaintPacer::letThrough() {
    const std::int64_t now = monotonicMs_();
    if (!sending_) {
        if (holding()) return false;  // the one held is sent when the interval is up
        const int interval = intervalMs();
        if (lastPaintMs_ && now - *lastPaintMs_ < interval) {
            const std::int64_t wait = *lastPaintMs_ + interval - now;
            release_.setPeriod(static_cast<int>(std::clamp<std::int64_t>(wait, 1, interval)));
            return false;
        }
    }
    lastPaintMs_ = now;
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
