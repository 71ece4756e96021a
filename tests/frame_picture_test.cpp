// SPDX-License-Identifier: GPL-3.0-or-later
// A line edit's panel and a group box's frame drawn from the style's picture are the
// style's own, pixel for pixel: in every state the style draws apart, at any size, on
// the palettes the window uses, at a normal and a doubled pixel ratio.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QStyleOptionFrame>
#include <QStyleOptionGroupBox>

#include "shell/display/frame_picture_style.h"
#include "shell/display/look.h"

using namespace clocktest;

namespace {

QImage panel(QStyle& style, const QStyleOptionFrame& option, QSize size, qreal ratio) {
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(QColor(0xC0, 0xC8, 0xD0));  // the group box behind, so the corners show
    QPainter p(&image);
    style.drawPrimitive(QStyle::PE_PanelLineEdit, &option, &p, nullptr);
    return image;
}

// Where two images first differ, for the failure message.
QString firstDifference(const QImage& a, const QImage& b) {
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return QStringLiteral("(%1,%2): %3 against %4").arg(x).arg(y).arg(a.pixel(x, y), 8, 16).arg(b.pixel(x, y), 8, 16);
    return {};
}

TEST(FramePicture, PanelsAreTheStylesOwnPixelForPixel) {
    FramePictureStyle pictured;
    QStyle& own = *QApplication::style();
    QLineEdit white, plain;
    setWhiteBackground(&white);
    const QSize sizes[] = {{160, 100}, {13, 13}, {14, 40}, {300, 24}, {97, 61}};
    const QStyle::State states[] = {
        QStyle::State_Enabled,
        QStyle::State_Enabled | QStyle::State_HasFocus,
        QStyle::State_Enabled | QStyle::State_ReadOnly,
        QStyle::State_Enabled | QStyle::State_MouseOver,
        QStyle::State_None,  // disabled
    };
    int compared = 0;
    for (QLineEdit* box : {&white, &plain}) {
        for (const qreal ratio : {1.0, 2.0}) {
            for (const QSize size : sizes) {
                for (const QStyle::State state : states) {
                    QStyleOptionFrame option;
                    option.initFrom(box);
                    option.rect = QRect(QPoint(0, 0), size);
                    option.state = state;
                    option.lineWidth = 1;
                    const QImage expected = panel(own, option, size, ratio);
                    const QImage got = panel(pictured, option, size, ratio);
                    // Twice: the second comes from the picture kept from the first.
                    const QImage again = panel(pictured, option, size, ratio);
                    const QString where = QStringLiteral("%1x%2 state %3 ratio %4 %5")
                                              .arg(size.width())
                                              .arg(size.height())
                                              .arg(static_cast<unsigned>(state), 0, 16)
                                              .arg(ratio)
                                              .arg(box == &white ? "white" : "default palette");
                    EXPECT_EQ(got, expected) << where.toStdString() << " first differs at "
                                             << firstDifference(got, expected).toStdString();
                    EXPECT_EQ(again, expected) << where.toStdString();
                    ++compared;
                }
            }
        }
    }
    EXPECT_EQ(compared, 2 * 2 * 5 * 5);
}

// A value box painted opaquely gets its white ground from the style, under the panel's
// corners and edges: the same pixels as Qt's own fill of the whole box with the panel and
// the value over it, whether the panel comes from the picture or (too small for the
// corners) from the style itself. What is left unpainted shows as magenta.
TEST(FramePicture, AnOpaqueValueBoxLaysItsOwnGround) {
    FramePictureStyle pictured;
    // The same boxes through every size and back, so that what the style keeps for one
    // size is asked for at another.
    const QSize sizes[] = {{160, 100}, {13, 13}, {9, 9}, {97, 61}, {160, 100}, {97, 61}};
    int compared = 0;
    for (const bool enabled : {true, false}) {
        QWidget window;
        QLineEdit* boxes[2];
        for (const bool opaque : {false, true}) {
            auto* box = new QLineEdit(QStringLiteral("-12.5"), &window);
            box->setStyle(&pictured);
            setWhiteBackground(box);
            box->setAlignment(Qt::AlignCenter);
            box->setReadOnly(true);
            box->setEnabled(enabled);
            box->setAttribute(Qt::WA_OpaquePaintEvent, opaque);
            boxes[opaque ? 1 : 0] = box;
        }
        for (const qreal ratio : {1.0, 2.0}) {
            for (const QSize size : sizes) {
                const auto draw = [&](QLineEdit* box) {
                    box->setGeometry(QRect(QPoint(0, 0), size));
                    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
                    image.setDevicePixelRatio(ratio);
                    image.fill(Qt::magenta);
                    QPainter p(&image);
                    box->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
                    return image;
                };
                const QImage expected = draw(boxes[0]);
                const QImage got = draw(boxes[1]);
                const QString where = QStringLiteral("%1x%2 ratio %3%4")
                                          .arg(size.width())
                                          .arg(size.height())
                                          .arg(ratio)
                                          .arg(enabled ? "" : " disabled");
                EXPECT_EQ(got, expected) << where.toStdString() << " first differs at "
                                         << firstDifference(got, expected).toStdString();
                ++compared;
            }
        }
    }
    EXPECT_EQ(compared, 2 * 2 * 6);
}

// The whole group box as the style draws it (its frame, and its title if it has one).
QImage groupBox(QStyle& style, const QGroupBox& box, QSize size, QStyle::State state, qreal ratio) {
    QStyleOptionGroupBox option;
    option.initFrom(&box);
    option.rect = QRect(QPoint(0, 0), size);
    option.state = state;
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    option.text = box.title();
    option.lineWidth = 1;
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(box.palette().window().color());  // its own ground, as autoFillBackground paints it
    QPainter p(&image);
    style.drawComplexControl(QStyle::CC_GroupBox, &option, &p, &box);
    return image;
}

TEST(FramePicture, GroupBoxFramesAreTheStylesOwnPixelForPixel) {
    FramePictureStyle pictured;
    QStyle& own = *QApplication::style();
    QGroupBox plain, teal, titled(QStringLiteral("串口")), white;
    QPalette p = teal.palette();
    p.setColor(QPalette::Window, QColor(0x00, 0x80, 0x80));  // the decoration's
    teal.setPalette(p);
    setWhiteBackground(&white);
    // The decoration, a channel's box, the settings row's, the smallest pictured, and
    // one too small for the corners.
    const QSize sizes[] = {{744, 736}, {176, 120}, {80, 64}, {17, 17}, {16, 40}, {101, 17}};
    const QStyle::State states[] = {QStyle::State_Enabled, QStyle::State_None, QStyle::State_Enabled | QStyle::State_MouseOver};
    int compared = 0;
    for (const QGroupBox* box : {&plain, &teal, &titled, &white}) {
        for (const qreal ratio : {1.0, 2.0}) {
            for (const QSize size : sizes) {
                for (const QStyle::State state : states) {
                    const QString where = QStringLiteral("%1x%2 state %3 ratio %4 %5")
                                              .arg(size.width())
                                              .arg(size.height())
                                              .arg(static_cast<unsigned>(state), 0, 16)
                                              .arg(ratio)
                                              .arg(box == &plain ? "plain" : box == &teal ? "teal" : box == &titled ? "titled" : "white");
                    const QImage expected = groupBox(own, *box, size, state, ratio);
                    const QImage got = groupBox(pictured, *box, size, state, ratio);
                    const QImage again = groupBox(pictured, *box, size, state, ratio);
                    EXPECT_EQ(got, expected) << where.toStdString() << " first differs at "
                                             << firstDifference(got, expected).toStdString();
                    EXPECT_EQ(again, expected) << where.toStdString();
                    ++compared;
                }
            }
        }
    }
    EXPECT_EQ(compared, 4 * 2 * 6 * 3);
}

}  // namespace
