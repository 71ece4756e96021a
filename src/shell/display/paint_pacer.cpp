// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/display/paint_pacer.h"

#include <QLineEdit>

namespace clocktest {

PaintPacer::PaintPacer(Timer& tick, QObject* parent) : QObject(parent), tick_(tick) {
    tick_.setHandler([this] { this->tick(); });
}

PaintPacer::~PaintPacer() {
    // The timer belongs to the factory and may outlive the pacer.
    tick_.setPeriod(0);
    tick_.setHandler(nullptr);
}

void PaintPacer::pace(QLineEdit* box) {
    const std::size_t index = paced_.size();
    paced_.push_back({box, false});
    connect(box, &QLineEdit::textChanged, this, [this, index] { changed(index); });
}

void PaintPacer::changed(std::size_t index) {
    if (tick_.period() != 0) {
        paced_[index].due = true;
        return;
    }
    // Not pacing yet: this change paints as usual; the next ones wait for the tick.
    for (Paced& p : paced_) p.box->setUpdatesEnabled(false);
    paced_[index].box->setUpdatesEnabled(true);  // its own update still to come
    paced_[index].due = true;
    tick_.setPeriod(kRefreshMs);
}

void PaintPacer::tick() {
    bool any = false;
    for (Paced& p : paced_) {
        if (!p.due) continue;
        p.due = false;
        any = true;
        p.box->setUpdatesEnabled(true);
        p.box->repaint();
        p.box->setUpdatesEnabled(false);
    }
    if (any) return;
    // A quiet period: back to painting every change as it comes.
    tick_.setPeriod(0);
    for (Paced& p : paced_) p.box->setUpdatesEnabled(true);
}

}  // namespace clocktest
