// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QPixmap>
#include <QProxyStyle>

class QStyleOptionFrame;

namespace clocktest {

// The application's style, except that a line edit's panel is drawn from a small picture
// of the style's own panel: its corners as they are and its edges stretched.
//
// A value box is repainted at every screen refresh while its channel's frames come, and
// the style strokes an antialiased rounded outline around the whole 160 x 100 px box each
// time, which cost more than drawing the value itself (about a tenth of the program's CPU
// at the line's full rate). The outline, the inner shadow line and the fill are the same
// all along each edge, so the picture, drawn once per look (state, palette, pixel ratio),
// gives the same pixels. Anything the picture cannot stand for (a fill that is not one
// colour, a box too small for the corners) is drawn by the style itself.
class FramePictureStyle final : public QProxyStyle {
public:
    // The corner size (px) kept as drawn: the outline's 2 px rounding and the focus ring
    // inside it fit well within it.
    static constexpr int kCorner = 6;

    FramePictureStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;

private:
    struct Picture {
        QPixmap whole;                     // the panel drawn on (2 x kCorner + 1) px square
        QPixmap top, bottom, left, right;  // its middle column or row, one pixel thick
        QColor inside;                     // its middle pixel
    };
    const Picture& picture(const QStyleOptionFrame& option, const QWidget* widget, qreal ratio) const;

    mutable QHash<QString, Picture> pictures_;
};

}  // namespace clocktest
