// SPDX-License-Identifier: GPL-3.0-or-later
// A label drawn from its picture is QLabel's own drawing, pixel for pixel: over a table of
// texts, fonts, alignments, palettes, grounds and pixel ratios, drawn whole or in part, and
// again after its text or font changes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>

#include "shell/display/look.h"
#include "shell/display/picture_label.h"

using namespace clocktest;

namespace {

// Where two images first differ, for the failure message.
QString firstDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return QStringLiteral("sizes differ");
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return QStringLiteral("(%1,%2): %3 against %4").arg(x).arg(y).arg(a.pixel(x, y), 8, 16).arg(b.pixel(x, y), 8, 16);
    return {};
}

struct Case {
    const char* name;
    QString text;
    QFont font;
    Qt::Alignment alignment;
    QSize size;
    QColor textColour;   // invalid: the palette's own
    bool whiteGround;    // the label fills its own ground white, as a unit label does
    int margin;
    bool enabled;
    bool ownGround = false;  // the picture label lays that ground itself (a value box's unit)
};

// The label sits at an odd place on a teal parent, so that a picture put a pixel off shows.
struct Scene {
    QWidget parent;
    QLabel* label;
    Scene(QLabel* l, const Case& c) : label(l) {
        parent.resize(c.size + QSize(40, 30));
        QPalette teal = parent.palette();
        teal.setColor(QPalette::Window, QColor(0x00, 0x80, 0x80));
        parent.setPalette(teal);
        parent.setAutoFillBackground(true);
        l->setParent(&parent);
        apply(c);
        l->move(17, 11);
    }
    void apply(const Case& c) {
        label->setText(c.text);
        label->setFont(c.font);
        label->setAlignment(c.alignment);
        label->resize(c.size);
        label->setMargin(c.margin);
        label->setEnabled(c.enabled);
        if (c.textColour.isValid()) {
            QPalette p = label->palette();
            p.setColor(QPalette::WindowText, c.textColour);
            label->setPalette(p);
        }
        if (c.whiteGround) setWhiteBackground(label);
        if (auto* pictured = dynamic_cast<PictureLabel*>(label); pictured && c.ownGround) pictured->setOwnGround(true);
    }
    QImage draw(qreal ratio, const QRegion& part = {}) {
        QImage image(parent.size() * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::black);
        parent.render(&image, QPoint(), part);
        return image;
    }
};

// Paints until the label has taken its picture and painted from it.
QImage drawnFromPicture(Scene& scene, qreal ratio, const QRegion& part = {}) {
    auto* pictured = static_cast<PictureLabel*>(scene.label);
    for (int i = 0; i < 3 && !pictured->lastPaintFromPicture(); ++i) {
        scene.draw(ratio);
        QCoreApplication::processEvents();  // the picture is taken after a paint
        scene.draw(ratio);
    }
    EXPECT_TRUE(pictured->lastPaintFromPicture());
    return scene.draw(ratio, part);
}

std::vector<Case> cases() {
    const QString banner = QString(51, QLatin1Char(' ')) +
                           QStringLiteral("欢迎使用时钟测试系统！测频范围1Hz至100MHz；网址：www.example.com。\r\n");
    return {
        {"banner", banner, withoutShaping(songFont(16)), Qt::AlignLeft | Qt::AlignVCenter, {1400, 24}, Qt::blue, false, 0, true},
        {"title", QStringLiteral("  VORLEX 电子产品时钟测试系统\r\n\r\n"), withoutShaping(songFont(24)), Qt::AlignLeft | Qt::AlignTop,
         {552, 48}, QColor(), false, 0, true},
        {"title on its own ground", QStringLiteral("  时钟测试系统\r\n\r\n"), withoutShaping(songFont(24)), Qt::AlignLeft | Qt::AlignTop,
         {300, 48}, QColor(), true, 0, true},
        {"unit", QStringLiteral("S"), withoutShaping(songFont(24)), Qt::AlignLeft | Qt::AlignVCenter, {36, 24}, QColor(), true, 0, true},
        {"unit centred", QStringLiteral("PPM"), withoutShaping(songFont(24)), Qt::AlignCenter, {60, 24}, QColor(), true, 0, true},
        {"verdict bold right", QStringLiteral("FAIL"), withoutShaping(songFont(29, true)), Qt::AlignRight | Qt::AlignBottom,
         {80, 24}, Qt::red, false, 0, true},
        {"clipped at every edge", QStringLiteral("时钟WMg"), withoutShaping(songFont(64)), Qt::AlignCenter, {90, 40}, QColor(), false, 0, true},
        {"margin", QStringLiteral("上下限"), withoutShaping(songFont(21)), Qt::AlignRight | Qt::AlignTop, {100, 40}, QColor(), false, 5, true},
        {"disabled", QStringLiteral("上下限"), withoutShaping(songFont(21)), Qt::AlignLeft | Qt::AlignVCenter, {64, 24}, QColor(), false, 0, false},
        {"empty", QString(), withoutShaping(songFont(16)), Qt::AlignLeft | Qt::AlignVCenter, {64, 24}, QColor(), true, 0, true},
        // Against a QLabel whose ground Qt fills.
        {"unit laying its own ground", QStringLiteral("S"), withoutShaping(songFont(24)), Qt::AlignLeft | Qt::AlignVCenter,
         {36, 24}, QColor(), true, 0, true, true},
        {"empty, laying its own ground", QString(), withoutShaping(songFont(16)), Qt::AlignLeft | Qt::AlignVCenter, {64, 24},
         QColor(), true, 0, true, true},
    };
}

TEST(PictureLabel, DrawsQLabelsOwnPixelsForEveryCase) {
    for (const Case& c : cases()) {
        for (const qreal ratio : {1.0, 2.0}) {
            SCOPED_TRACE(QStringLiteral("%1 at ratio %2").arg(QString::fromUtf8(c.name)).arg(ratio).toStdString());
            Scene own(new QLabel, c);
            Scene pictured(new PictureLabel, c);
            const QImage expected = own.draw(ratio);
            const QImage got = drawnFromPicture(pictured, ratio);
            EXPECT_EQ(got, expected) << firstDifference(got, expected).toStdString();
            // Part of it, as when something passing over it repaints a band: a band
            // through the label's middle and one along its lower edge.
            const QRect l = own.label->geometry();
            for (const QRect band : {QRect(l.left() + 3, l.center().y() - 2, l.width() / 2, 5),
                                     QRect(0, l.bottom() - 1, own.parent.width(), 3)}) {
                const QImage expectedPart = own.draw(ratio, band);
                const QImage gotPart = pictured.draw(ratio, band);
                EXPECT_EQ(gotPart, expectedPart) << "band " << band.x() << "," << band.y() << " "
                                                 << firstDifference(gotPart, expectedPart).toStdString();
            }
        }
    }
}

// After a change, the label shows the new look at once, and then from a new picture.
TEST(PictureLabel, ANewTextOrFontIsShownNotTheOldPicture) {
    const Case start = cases()[3];  // a unit label
    struct Change {
        const char* name;
        void (*apply)(QLabel&);
    };
    const Change changes[] = {
        {"text", [](QLabel& l) { l.setText(QStringLiteral("PPM")); }},
        {"same length text", [](QLabel& l) { l.setText(QStringLiteral("M")); }},
        {"font", [](QLabel& l) { l.setFont(withoutShaping(songFont(16, true))); }},
        {"alignment", [](QLabel& l) { l.setAlignment(Qt::AlignRight | Qt::AlignBottom); }},
        {"colour", [](QLabel& l) {
             QPalette p = l.palette();
             p.setColor(QPalette::WindowText, Qt::red);
             l.setPalette(p);
         }},
        {"size", [](QLabel& l) { l.resize(l.width() + 9, l.height() + 3); }},
        {"enabled", [](QLabel& l) { l.setEnabled(false); }},
    };
    for (const Change& change : changes) {
        for (const qreal ratio : {1.0, 2.0}) {
            SCOPED_TRACE(QStringLiteral("%1 at ratio %2").arg(QString::fromUtf8(change.name)).arg(ratio).toStdString());
            Scene own(new QLabel, start);
            Scene pictured(new PictureLabel, start);
            drawnFromPicture(pictured, ratio);
            change.apply(*own.label);
            change.apply(*pictured.label);
            const QImage expected = own.draw(ratio);
            const QImage first = pictured.draw(ratio);
            EXPECT_EQ(first, expected) << "first paint after the change " << firstDifference(first, expected).toStdString();
            const QImage later = drawnFromPicture(pictured, ratio);
            EXPECT_EQ(later, expected) << "from the new picture " << firstDifference(later, expected).toStdString();
        }
    }
}

// A paint at another pixel ratio than the picture's is not drawn from it.
TEST(PictureLabel, AnotherPixelRatioIsDrawnSharp) {
    const Case c = cases()[1];
    Scene own(new QLabel, c);
    Scene pictured(new PictureLabel, c);
    drawnFromPicture(pictured, 1.0);
    const QImage expected = own.draw(2.0);
    const QImage got = pictured.draw(2.0);
    EXPECT_EQ(got, expected) << firstDifference(got, expected).toStdString();
}

}  // namespace
