// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QPixmap>
#include <QProxyStyle>

class QStyleOptionFrame;

namespace clocktest {

// The application's style, except that a line edit's panel and a group box's frame are
// drawn from a small picture of the style's own drawing: its corners as they are and its
// edges and inside stretched.
//
// A value box is repainted at every screen refresh while its channel's frames come, and
// the style strokes an antialiased rounded outline around the whole 160 x 100 px box each
// time, which cost more than drawing the value itself (about a tenth of the program's CPU
// at the line's full rate). The group box around it is repainted with it, and the large
// decoration box under the scrolling banner at each of the banner's moves (35 a second);
// the style strokes each one's whole outline again, however little of it shows. Outlines,
// shadow lines and fills are the same all along each edge, so the picture, drawn once per
// look (state, palette, pixel ratio), gives the same pixels. Anything the picture cannot
// stand for (a brush that is not one colour, a box too small for the corners, a group box
// with a title or a check box) is drawn by the style itself. A line edit that keeps
// autoFillBackground but paints opaquely (Qt::WA_OpaquePaintEvent) gets its ground from
// the style: the whole panel on that ground, kept as one picture at the box's size, is
// one copy, the same pixels as Qt's fill of the whole box and the panel over it.
class FramePictureStyle final : public QProxyStyle {
public:
    // The corner sizes (px) kept as drawn: a panel's 2 px rounding and the focus ring
    // inside it fit well within 6; a group box's frame begins 4 px below the box's top,
    // and its rounding fits in the 4 px after that.
    static constexpr int kCorner = 6;
    static constexpr int kGroupBoxCorner = 8;

    FramePictureStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;

private:
    // A tile's length (px) along its edge: a tile one pixel wide is blended one pixel at a
    // time, which cost more than stroking the outline.
    static constexpr int kTile = 64;

    struct Picture {
        QPixmap whole;                     // the element drawn on (2 x corner + 1) px square
        QPixmap top, bottom, left, right;  // its middle column or row, repeated to kTile px
        QPixmap inside;                    // its middle pixel, repeated to kTile px square
        QColor insideColour;               // the same, when it is opaque
    };
    static int cornerFor(PrimitiveElement element, const QWidget* widget);

    // What the style draws an element differently for.
    struct Key {
        int element, states, lineWidth, midLineWidth, features, direction;
        qint64 palette;
        qreal ratio;
        bool operator==(const Key&) const = default;
        friend size_t qHash(const Key& k, size_t seed = 0) {
            return qHashMulti(seed, k.element, k.states, k.lineWidth, k.midLineWidth, k.features, k.direction,
                              k.palette, k.ratio);
        }
    };
    static Key keyFor(PrimitiveElement element, const QStyleOptionFrame& option, qreal ratio);
    // The picture for key, drawn by the base style the first time.
    const Picture& picture(const Key& key, PrimitiveElement element, const QStyleOptionFrame& option,
                           const QWidget* widget, qreal ratio, int corner) const;
    // The picture's corners, edges and inside over r.
    static void drawPieces(QPainter& painter, const Picture& picture, const QRect& r, qreal ratio, int corner);
    mutable QHash<Key, Picture> pictures_;

    // A whole opaque panel at one size on its widget's ground (a value box).
    struct PanelKey {
        Key look;
        int width, height;
        QRgb ground;
        bool operator==(const PanelKey&) const = default;
        friend size_t qHash(const PanelKey& k, size_t seed = 0) {
            return qHashMulti(seed, qHash(k.look), k.width, k.height, k.ground);
        }
    };
    mutable QHash<PanelKey, QPixmap> panels_;
};

}  // namespace clocktest
