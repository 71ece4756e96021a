// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/display/frame_picture_style.h"

#include <QGroupBox>
#include <QPaintEngine>
#include <QPainter>
#include <cmath>
#include <QStyleOption>

namespace clocktest {

FramePictureStyle::FramePictureStyle() : QProxyStyle(nullptr) {}

// The corner size for an element the picture stands for, 0 for any other.
int FramePictureStyle::cornerFor(PrimitiveElement element, const QWidget* widget) {
    if (element == PE_PanelLineEdit) return kCorner;
    if (element == PE_FrameGroupBox) {
        // A title or a check box moves the frame's top edge down by the text's height,
        // out of the corner.
        const auto* box = qobject_cast<const QGroupBox*>(widget);
        if (box && box->title().isEmpty() && !box->isCheckable()) return kGroupBoxCorner;
    }
    return 0;
}

FramePictureStyle::Key FramePictureStyle::keyFor(PrimitiveElement element, const QStyleOptionFrame& option,
                                                 qreal ratio) {
    const auto states = static_cast<unsigned>(option.state & (State_Enabled | State_HasFocus | State_MouseOver |
                                                              State_ReadOnly | State_Sunken | State_On));
    return Key{static_cast<int>(element),      static_cast<int>(states),
               option.lineWidth,               option.midLineWidth,
               static_cast<int>(option.features), static_cast<int>(option.direction),
               option.palette.cacheKey(),      ratio};
}

const FramePictureStyle::Picture& FramePictureStyle::picture(const Key& key, PrimitiveElement element,
                                                             const QStyleOptionFrame& option, const QWidget* widget,
                                                             qreal ratio, int corner) const {
    auto it = pictures_.find(key);
    if (it != pictures_.end()) return *it;
    if (pictures_.size() > 64) pictures_.clear();  // palettes come and go; the looks in use are few

    const int side = 2 * corner + 1;
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    QStyleOptionFrame small(option);
    small.rect = QRect(0, 0, side, side);
    baseStyle()->drawPrimitive(element, &small, &p, widget);
    p.end();
    Picture picture;
    // A part of the picture (in its own pixels) repeated to w x h px.
    const auto tile = [&pixmap, ratio](int sx, int sy, int sw, int sh, int w, int h) {
        QPixmap part = pixmap.copy(QRectF(sx * ratio, sy * ratio, sw * ratio, sh * ratio).toRect());
        part.setDevicePixelRatio(1);  // tiled in the picture's own pixels
        QPixmap tiled(QSize(w, h) * ratio);
        tiled.fill(Qt::transparent);
        QPainter t(&tiled);
        t.setCompositionMode(QPainter::CompositionMode_Source);
        t.drawTiledPixmap(tiled.rect(), part);
        t.end();
        tiled.setDevicePixelRatio(ratio);
        return tiled;
    };
    const int c = corner;
    picture.top = tile(c, 0, 1, c, kTile, c);
    picture.bottom = tile(c, side - c, 1, c, kTile, c);
    picture.left = tile(0, c, c, 1, c, kTile);
    picture.right = tile(side - c, c, c, 1, c, kTile);
    picture.inside = tile(c, c, 1, 1, kTile, kTile);
    const QColor middle = pixmap.toImage().pixelColor(QPoint(c, c) * ratio);
    if (middle.alpha() == 255) picture.insideColour = middle;
    picture.whole = pixmap;
    return *pictures_.insert(key, picture);
}

void FramePictureStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                           QPainter* painter, const QWidget* widget) const {
    // Before it draws a group box's frame, the style works out where a title and a check
    // box would go, measuring the title's text each time, even an empty one; for the
    // decoration box under the scrolling banner that was a text layout at each of the
    // banner's moves (35 a second), more than drawing the frame. Without either, the frame
    // is all it draws, and where it goes needs no text.
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || !box || !box->text.isEmpty() || (box->subControls & SC_GroupBoxCheckBox)) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    if (!(box->subControls & SC_GroupBoxFrame)) return;
    QStyleOptionFrame frame;
    frame.QStyleOption::operator=(*box);
    frame.features = box->features;
    frame.lineWidth = box->lineWidth;
    frame.midLineWidth = box->midLineWidth;
    frame.rect = subControlRect(CC_GroupBox, option, SC_GroupBoxFrame, widget);
    painter->save();
    drawPrimitive(PE_FrameGroupBox, &frame, painter, widget);
    painter->restore();
}

void FramePictureStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                      const QWidget* widget) const {
    // The ratio of what is painted on (a window's backing store, or an image a grab
    // renders into), not the widget's own.
    const QPaintDevice* target = painter->paintEngine() ? painter->paintEngine()->paintDevice() : painter->device();
    const qreal ratio = target ? target->devicePixelRatio() : 1.0;
    const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
    const QRect r = option ? option->rect : QRect();
    const int c = cornerFor(element, widget);
    const auto solid = [option](QPalette::ColorRole role) {
        return option->palette.brush(role).style() == Qt::SolidPattern;
    };
    // A line edit that paints opaquely yet keeps autoFillBackground (a value box) gets no
    // ground from Qt: the panel lays it, and the pixels are those of Qt's ground with the
    // panel over it. Qt filled the whole box first, about 16 000 px for a value box at
    // every refresh, and the panel's inside again.
    const bool layGround = element == PE_PanelLineEdit && widget && widget->autoFillBackground() &&
                           widget->testAttribute(Qt::WA_OpaquePaintEvent);
    const QBrush ground = layGround ? widget->palette().brush(widget->backgroundRole()) : QBrush();
    if (c == 0 || !frame || r.width() < 2 * c + 1 || r.height() < 2 * c + 1 || !solid(QPalette::Base) ||
        !solid(QPalette::Window) || !solid(QPalette::Button) || painter->transform().type() > QTransform::TxTranslate ||
        ratio != std::floor(ratio)) {
        if (layGround) painter->fillRect(r, ground);
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // The states the style draws a panel or frame differently for, and the palette it
    // draws with.
    const Key key = keyFor(element, *frame, ratio);
    const Picture& pic = picture(key, element, *frame, widget, ratio, c);
    const int w = r.width(), h = r.height(), x = r.x(), y = r.y();
    if (layGround && pic.insideColour.isValid() && ground.style() == Qt::SolidPattern && ground.isOpaque()) {
        // Opaque all over: the whole panel at this size, kept as one picture, is one copy.
        // A value box's corners, edges and inside were ten paint operations at every
        // refresh.
        const PanelKey panelKey{key, w, h, ground.color().rgba()};
        auto it = panels_.find(panelKey);
        if (it == panels_.end()) {
            if (panels_.size() > 16) panels_.clear();
            QPixmap whole(QSize(w, h) * ratio);
            whole.setDevicePixelRatio(ratio);
            whole.fill(ground.color());
            QPainter p(&whole);
            drawPieces(p, pic, QRect(0, 0, w, h), ratio, c);
            p.end();
            it = panels_.insert(panelKey, whole);
        }
        painter->drawPixmap(QPoint(x, y), *it);
        return;
    }
    if (layGround) painter->fillRect(r, ground);  // a ground one kept picture cannot stand for
    drawPieces(*painter, pic, r, ratio, c);
}

void FramePictureStyle::drawPieces(QPainter& painter, const Picture& pic, const QRect& r, qreal ratio, int c) {
    const int s = 2 * c + 1;
    const int w = r.width(), h = r.height(), x = r.x(), y = r.y();
    // Source rectangles are in the picture's own pixels.
    const auto src = [ratio](int sx, int sy, int sw, int sh) {
        return QRectF(sx * ratio, sy * ratio, sw * ratio, sh * ratio);
    };
    // Corners as drawn.
    painter.drawPixmap(QRectF(x, y, c, c), pic.whole, src(0, 0, c, c));
    painter.drawPixmap(QRectF(x + w - c, y, c, c), pic.whole, src(s - c, 0, c, c));
    painter.drawPixmap(QRectF(x, y + h - c, c, c), pic.whole, src(0, s - c, c, c));
    painter.drawPixmap(QRectF(x + w - c, y + h - c, c, c), pic.whole, src(s - c, s - c, c, c));
    // Edges: the middle column or row of the picture, repeated.
    painter.drawTiledPixmap(QRectF(x + c, y, w - 2 * c, c), pic.top);
    painter.drawTiledPixmap(QRectF(x + c, y + h - c, w - 2 * c, c), pic.bottom);
    painter.drawTiledPixmap(QRectF(x, y + c, c, h - 2 * c), pic.left);
    painter.drawTiledPixmap(QRectF(x + w - c, y + c, c, h - 2 * c), pic.right);
    // The inside: one colour, opaque (a panel's ground) or not (a group box's shade).
    const QRect inside(x + c, y + c, w - 2 * c, h - 2 * c);
    if (pic.insideColour.isValid())
        painter.fillRect(inside, pic.insideColour);
    else
        painter.drawTiledPixmap(inside, pic.inside);
}

}  // namespace clocktest
