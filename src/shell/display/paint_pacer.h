// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <vector>

#include "core/display/timer.h"

class QLineEdit;

namespace clocktest {

// Repaints the value boxes it paces at most once per screen refresh while readings flow.
// At the line's full rate a box's text changes about 400 times a second, and each repaint
// (big digits, the styled frame and the group box behind it) was about a quarter of the
// program's CPU; a screen shows 60 pictures a second. The first change is painted at once;
// while changes keep coming the boxes are repainted once a period (16 ms), each only if
// its text changed; a period without a change ends the pacing. Texts and their signals
// are untouched: only the picture waits, at most one period.
class PaintPacer final : public QObject {
public:
    static constexpr int kRefreshMs = 16;

    // `tick` is the pacer's own timer.
    explicit PaintPacer(Timer& tick, QObject* parent = nullptr);
    ~PaintPacer() override;
    void pace(QLineEdit* box);

private:
    struct Paced {
        QLineEdit* box;
        bool due;  // changed since it was last painted
    };
    void changed(std::size_t index);
    void tick();

    Timer& tick_;
    std::vector<Paced> paced_;
};

}  // namespace clocktest
