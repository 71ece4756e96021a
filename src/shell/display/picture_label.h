// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>
#include <QLabel>
#include <QPixmap>
#include <QString>

namespace clocktest {

// A QLabel that, once its look has held for two paints, draws from a picture of its own
// drawing: the same pixels, a copy instead of laying the text out and drawing it again.
//
// The welcome banner is moved a pixel every 30 ms, and each move repaints the band it
// crosses: the banner laid out its whole long text again each time, and the title over
// it its own; a value box's unit label is drawn again whenever the box is (60 times a
// second at the line's full rate). None of their texts changes meanwhile.
//
// The picture is the label's own painting (QLabel's, through render()) on a transparent
// ground, cut to the part that has ink, so a label as wide as the banner keeps a picture as
// wide as its text. It stands for the label as long as everything that label drawing reads
// (text, font, palette, size, alignment, margins, frame, enabled, the window's activity,
// pixel ratio, style) is unchanged. Labels whose drawing depends on more (a pixmap, a
// movie, rich text, selectable text) are drawn by QLabel itself, as is a paint through a
// painter that scales or turns.
class PictureLabel : public QLabel {
public:
    using QLabel::QLabel;

    // Lays its ground itself, with the palette's brush for its background role, instead of
    // Qt filling it (autoFillBackground is switched off). A label that Qt counts as opaque
    // cuts the repaint of the control under it into pieces, and Qt's raster engine splits a
    // fill or a copy of such a piece that is 96 rows or taller between worker threads and
    // waits for them: a value box under its unit label, 60 times a second each. Laid by the
    // label, the control's repaint is one rectangle and the label is drawn over it.
    void setOwnGround(bool own);

    // Whether the last paint came from the picture (for tests and benchmarks).
    bool lastPaintFromPicture() const { return lastFromPicture_; }
    // A label is painting itself into its picture now: the Paint events under way draw
    // into an image, not onto the screen.
    static bool takingPicture() { return takingAny_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // What QLabel's drawing of plain text reads.
    struct Look {
        QString text;
        QFont font;
        qint64 palette = 0;
        QSize size;
        int alignment = 0;
        int margin = 0;
        int indent = 0;
        bool wordWrap = false;
        int frameStyle = 0;
        int lineWidth = 0;
        int midLineWidth = 0;
        QMargins contents;
        int direction = 0;
        int role = 0;
        bool enabled = false;
        bool active = false;
        const void* style = nullptr;
        qreal ratio = 1;
        bool operator==(const Look&) const = default;
    };
    Look look(qreal ratio) const;
    bool drawsPlainText() const;
    void takePicture();

    Look pictured_;         // the look the picture stands for
    Look seen_;             // the look of the last paint drawn by QLabel
    QPixmap picture_;       // the part with ink; null when nothing has been taken
    QPoint pictureAt_;      // where that part lies in the label (px)
    bool havePicture_ = false;
    bool takeQueued_ = false;
    bool ownGround_ = false;
    // render() is asking QLabel for a label's picture (on the user-interface thread only:
    // the paints it sends are that label's own).
    static inline bool takingAny_ = false;
    bool lastFromPicture_ = false;
};

}  // namespace clocktest
