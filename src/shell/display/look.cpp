// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/display/look.h"

#include <QFrame>
#include <QPalette>
#include <QWidget>

namespace clocktest {

void setWhiteBackground(QWidget* w) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::Base, Qt::white);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

void setBarColour(QFrame* bar, unsigned colourValue) {
    // The low byte is red: 0x000080FF gives red 255, green 128, blue 0.
    const QColor colour(static_cast<int>(colourValue & 0xFF), static_cast<int>((colourValue >> 8) & 0xFF),
                        static_cast<int>((colourValue >> 16) & 0xFF));
    QPalette p = bar->palette();
    // An unchanged bar gets no new palette and so no repaint. The fill flag is tested too, since a
    // matching palette shows nothing while the bar is not filled.
    if (p.color(QPalette::Window) == colour && bar->autoFillBackground()) return;
    p.setColor(QPalette::Window, colour);
    bar->setPalette(p);
    bar->setAutoFillBackground(true);
}

}  // namespace clocktest
