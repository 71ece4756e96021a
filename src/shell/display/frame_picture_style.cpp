// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/display/frame_picture_style.h"

#include <QPainter>
#include <cmath>
#include <QStyleOption>

namespace clocktest {

FramePictureStyle::FramePictureStyle() : QProxyStyle(nullptr) {}

const FramePictureStyle::Picture& FramePictureStyle::picture(const QStyleOptionFrame& option, const QWidget* widget, qreal ratio) const {
    // The states the style draws a panel differently for, and the palette it draws with.
    const auto states = static_cast<unsigned>(option.state & (State_Enabled | State_HasFocus | State_MouseOver |
                                                              State_ReadOnly | State_Sunken | State_On));
    const QString key = QStringLiteral("%1/%2/%3/%4/%5/%6")
                            .arg(states)
                            .arg(option.lineWidth)
                            .arg(static_cast<int>(option.features))
                            .arg(option.palette.cacheKey())
                            .arg(ratio)
                            .arg(static_cast<int>(option.direction));
    auto it = pictures_.find(key);
    if (it != pictures_.end()) return *it;
    if (pictures_.size() > 64) pictures_.clear();  // palettes come and go; the looks in use are few

    const int side = 2 * kCorner + 1;
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    QStyleOptionFrame small(option);
    small.rect = QRect(0, 0, side, side);
    baseStyle()->drawPrimitive(PE_PanelLineEdit, &small, &p, widget);
    p.end();
    Picture picture;
    const auto slice = [&pixmap, ratio](int sx, int sy, int sw, int sh) {
        QPixmap part = pixmap.copy(QRectF(sx * ratio, sy * ratio, sw * ratio, sh * ratio).toRect());
        part.setDevicePixelRatio(ratio);
        return part;
    };
    const int c = kCorner;
    picture.top = slice(c, 0, 1, c);
    picture.bottom = slice(c, side - c, 1, c);
    picture.left = slice(0, c, c, 1);
    picture.right = slice(side - c, c, c, 1);
    picture.inside = pixmap.toImage().pixelColor(QPoint(c, c) * ratio);
    picture.whole = pixmap;
    return *pictures_.insert(key, picture);
}

void FramePictureStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                      const QWidget* widget) const {
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
    const QRect r = option ? option->rect : QRect();
    const int c = kCorner;
    if (element != PE_PanelLineEdit || !frame || r.width() < 2 * c + 1 || r.height() < 2 * c + 1 ||
        option->palette.base().style() != Qt::SolidPattern || painter->transform().type() > QTransform::TxTranslate ||
        ratio != std::floor(ratio)) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const Picture& pic = picture(*frame, widget, ratio);
    const int s = 2 * c + 1;
    const int w = r.width(), h = r.height(), x = r.x(), y = r.y();
    // Source rectangles are in the picture's own pixels.
    const auto src = [ratio](int sx, int sy, int sw, int sh) {
        return QRectF(sx * ratio, sy * ratio, sw * ratio, sh * ratio);
    };
    // Corners as drawn.
    painter->drawPixmap(QRectF(x, y, c, c), pic.whole, src(0, 0, c, c));
    painter->drawPixmap(QRectF(x + w - c, y, c, c), pic.whole, src(s - c, 0, c, c));
    painter->drawPixmap(QRectF(x, y + h - c, c, c), pic.whole, src(0, s - c, c, c));
    painter->drawPixmap(QRectF(x + w - c, y + h - c, c, c), pic.whole, src(s - c, s - c, c, c));
    // Edges: the middle column or row of the picture, repeated.
    painter->drawTiledPixmap(QRectF(x + c, y, w - 2 * c, c), pic.top);
    painter->drawTiledPixmap(QRectF(x + c, y + h - c, w - 2 * c, c), pic.bottom);
    painter->drawTiledPixmap(QRectF(x, y + c, c, h - 2 * c), pic.left);
    painter->drawTiledPixmap(QRectF(x + w - c, y + c, c, h - 2 * c), pic.right);
    // The inside: one colour.
    painter->fillRect(QRect(x + c, y + c, w - 2 * c, h - 2 * c), pic.inside);
}

}  // namespace clocktest
