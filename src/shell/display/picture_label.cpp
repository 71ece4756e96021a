// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/display/picture_label.h"

#include <QImage>
#include <QPaintEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QTextDocument>
#include <cmath>

namespace clocktest {

PictureLabel::Look PictureLabel::look(qreal ratio) const {
    Look l;
    l.text = text();
    l.font = font();
    l.palette = palette().cacheKey();
    l.size = size();
    l.alignment = static_cast<int>(alignment());
    l.margin = margin();
    l.indent = indent();
    l.wordWrap = wordWrap();
    l.frameStyle = frameStyle();
    l.lineWidth = lineWidth();
    l.midLineWidth = midLineWidth();
    l.contents = contentsMargins();
    l.direction = static_cast<int>(layoutDirection());
    l.role = static_cast<int>(foregroundRole());
    l.enabled = isEnabled();
    l.active = isActiveWindow();  // the palette's colour group
    l.style = style();
    l.ratio = ratio;
    return l;
}

bool PictureLabel::drawsPlainText() const {
    if (!pixmap().isNull() || !picture().isNull() || movie()) return false;
    // Rich text may have a hovered link; selectable text a selection or a cursor.
    if (textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::TextEditable))
        return false;
    return textFormat() == Qt::PlainText || (textFormat() == Qt::AutoText && !Qt::mightBeRichText(text()));
}

void PictureLabel::setOwnGround(bool own) {
    ownGround_ = own;
    setAutoFillBackground(!own);
    update();
}

void PictureLabel::paintEvent(QPaintEvent* event) {
    lastFromPicture_ = false;
    QPainter painter(this);
    if (ownGround_ && !takingAny_) painter.fillRect(event->rect(), palette().brush(backgroundRole()));
    // The ratio of what is painted on (the window's backing store, or an image a grab
    // renders into), not the widget's own.
    const qreal ratio = painter.paintEngine()->paintDevice()->devicePixelRatio();
    if (takingAny_ || !drawsPlainText() || painter.transform().type() > QTransform::TxTranslate ||
        ratio != std::floor(ratio)) {
        painter.end();
        QLabel::paintEvent(event);
        return;
    }
    const Look now = look(ratio);
    if (!havePicture_ || !(now == pictured_)) {
        painter.end();
        QLabel::paintEvent(event);
        // A look that held since the last paint is likely to hold on: the picture is
        // taken once this paint is over (render() cannot run inside a paint).
        if (now == seen_ && !takeQueued_) {
            takeQueued_ = true;
            QMetaObject::invokeMethod(this, &PictureLabel::takePicture, Qt::QueuedConnection);
        }
        seen_ = now;
        return;
    }
    lastFromPicture_ = true;
    if (picture_.isNull()) return;  // nothing to draw: an empty text
    const QRect part = QRect(pictureAt_, picture_.deviceIndependentSize().toSize()) & event->rect();
    if (part.isEmpty()) return;
    painter.drawPixmap(part, picture_,
                       QRectF(QPointF(part.topLeft() - pictureAt_) * ratio, QSizeF(part.size()) * ratio));
}

void PictureLabel::takePicture() {
    takeQueued_ = false;
    if (!drawsPlainText() || !(look(seen_.ratio) == seen_)) return;  // it changed meanwhile
    const qreal ratio = seen_.ratio;
    QImage whole(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    whole.setDevicePixelRatio(ratio);
    whole.fill(Qt::transparent);
    takingAny_ = true;
    render(&whole, QPoint(), QRegion(), RenderFlags());
    takingAny_ = false;
    // Only the rows and columns with ink are kept (in the picture's own pixels).
    int left = whole.width(), right = -1, top = whole.height(), bottom = -1;
    for (int y = 0; y < whole.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(whole.constScanLine(y));
        for (int x = 0; x < whole.width(); ++x) {
            if (qAlpha(row[x]) == 0) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    picture_ = QPixmap();
    pictureAt_ = QPoint();
    if (right >= 0) {
        // Widened to whole label pixels, so that the part lies on the label's own grid.
        const int r = static_cast<int>(ratio);
        const QRect ink(QPoint(left / r, top / r), QPoint(right / r, bottom / r));
        QImage part = whole.copy(QRect(ink.topLeft() * r, ink.size() * r));
        part.setDevicePixelRatio(ratio);
        picture_ = QPixmap::fromImage(part);
        pictureAt_ = ink.topLeft();
    }
    pictured_ = seen_;
    havePicture_ = true;
}

}  // namespace clocktest
