// SPDX-License-Identifier: GPL-3.0-or-later
// What the log box's files share: UTF-8 bytes of the box's text as Qt's UTF-16 text, and
// the box's scroll bar. Only the log_box*.cpp files include this.
#pragma once

#include <QScrollBar>
#include <QString>
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>
#include <optional>
#include <string_view>

#include "core/display/log_text.h"

namespace clocktest::logbox {

inline QString decode(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// UTF-16 units in the first `upTo` bytes.
inline int units(std::string_view bytes, std::size_t upTo) {
    return static_cast<int>(utf16Length(bytes.substr(0, std::min(upTo, bytes.size()))));
}

inline bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Cuts a text to `length` UTF-16 units without splitting a surrogate pair.
inline void cutTo(QString& text, qsizetype length) {
    if (text.size() <= length) return;
    if (length > 0 && text.at(length - 1).isHighSurrogate()) --length;
    text.truncate(length);
}

}  // namespace clocktest::logbox

namespace clocktest {

// The log's scroll bar. The lines that came since the last paint change its range and
// value, yet in a long log the handle moves by a pixel only every few hundred lines;
// repainting it each time (the style fills the groove with a gradient, which Qt spreads
// over worker threads) cost more than the lines themselves. While held, range and value
// changes repaint nothing; on release it repaints if the picture differs from the one on
// screen.
class LogScrollBar final : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

    // A bar as narrow as the box, when the whole window is drawn smaller than designed.
    double scale = 1;
    QSize sizeHint() const override {
        QSize hint = QScrollBar::sizeHint();
        hint.setWidth(qRound(hint.width() * scale));
        return hint;
    }

    void hold() { held_ = true; }
    void release() {
        held_ = false;
        if (painted_ != look()) update();
    }

protected:
    void sliderChange(SliderChange change) override {
        if (held_ && change != SliderOrientationChange) return;
        QScrollBar::sliderChange(change);
    }
    void paintEvent(QPaintEvent* event) override {
        painted_ = look();
        QScrollBar::paintEvent(event);
    }

private:
    // What range, value and page step decide in the picture: the handle, and the arrows,
    // which the style draws disabled at either end.
    struct Look {
        QRect handle;
        bool atMinimum = false;
        bool atMaximum = false;
        friend bool operator==(const Look&, const Look&) = default;
    };
    Look look() const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
                value() == minimum(), value() == maximum()};
    }

    bool held_ = false;
    std::optional<Look> painted_;  // empty until the first paint
};

}  // namespace clocktest
