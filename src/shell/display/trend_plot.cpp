// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/display/trend_plot.h"

#include <QLineF>
#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

#include "shell/display/look.h"
#include "core/display/trend_data.h"

namespace clocktest {

namespace {

// Indexed by channel - 1; the legend and the curves both read it, so they agree.
const std::array<QColor, kChannelCount> kChannelColours{
    QColor(0x1f, 0x77, 0xb4), QColor(0xff, 0x7f, 0x0e), QColor(0x2c, 0xa0, 0x2c), QColor(0x94, 0x67, 0xbd),
    QColor(0x8c, 0x56, 0x4b)};
const QColor kBandFill(0xe3, 0xf2, 0xe3);
const QColor kLimitLine(0xd6, 0x27, 0x28);
const QColor kGrid(0xdd, 0xdd, 0xdd);


}  // namespace

// The one clock stamps the readings, paces the ticks and places the time axis, so all three can be
// compared.
TrendPlot::TrendPlot(std::function<std::int64_t()> clockMs, QWidget* parent)
    : QWidget(parent), clockMs_(std::move(clockMs)) {
    // Paints every pixel itself: the panel behind need not be drawn first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// The limit is kept; only the readings and the axis title change, and the next refreshTick() shows
// it.
void TrendPlot::startSegment(std::string_view unit) {
    data_.clear();
    axisTitle_ = tr("偏差 (%1)").arg(fromUtf8(unit));
    dirty_ = true;
}

void TrendPlot::setLimit(double limit) {
    if (limit == limit_) return;
    limit_ = limit;
    dirty_ = true;
}

void TrendPlot::refreshTick() {
    const std::int64_t now = clockMs_();
    // With nothing changed, a last repaint at 5000 lets a tick at 5900 pass without one and
    // repaints at 6000.
    if (!dirty_ && now - lastRepaintMs_ < kIdleRepaintMs) return;
    dirty_ = false;
    lastRepaintMs_ = now;
    update();
}

void TrendPlot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    // From here on coordinates are design pixels: at scale 0.5 a widget 400 wide is laid out as
    // 800. The ground above is filled before scaling, in the widget's own pixels.
    p.scale(scale_, scale_);
    const double width = this->width() / scale_, height = this->height() / scale_;
    p.setFont(songFont(13));
    const QFontMetrics fm = p.fontMetrics();

    // The margins hold the value labels (left), the two text rows (top) and the minute labels with
    // the time title (bottom). A 600 by 300 plot leaves an area of 528 by 216.
    const QRectF area(58, 46, width - 58 - 14, height - 46 - 38);
    // Read once per paint, so that grid, labels and curves share the same time axis.
    const std::int64_t now = clockMs_();
    const std::int64_t from = now - TrendData::kWindowMs;
    const ValueAxis axis = trendAxis(data_, from, limit_);
    const auto xAt = [&](double ms) {
        return area.left() + (ms - static_cast<double>(from)) * area.width() / TrendData::kWindowMs;
    };
    // Screen y grows downwards, so values are measured up from the bottom: on an axis from -10 to
    // 10, the value 5 lies three quarters of the way up. Needs axis.hi above axis.lo.
    const auto yAt = [&](double v) { return area.bottom() - (v - axis.lo) * area.height() / (axis.hi - axis.lo); };

    // Title and legend in the top row, the value axis' title below it.
    p.setPen(Qt::black);
    p.drawText(QPointF(8, 18), tr("偏差趋势（最近 5 分钟）"));
    p.drawText(QPointF(8, 38), axisTitle_);
    double lx = width - 14.0;
    // Entries are laid from right to left, each moving lx past its text, its swatch and a gap. The
    // calls therefore run in reverse: the limits first, then the last channel down to 1.
    const auto legendEntry = [&](const QString& text, const auto& drawSwatch) {
        lx -= fm.horizontalAdvance(text);
        p.setPen(Qt::black);
        p.drawText(QPointF(lx, 18), text);
        lx -= 26;
        drawSwatch(QRectF(lx, 7, 22, 12));
        lx -= 12;
    };
    legendEntry(tr("上下限"), [&](const QRectF& r) {
        p.fillRect(r, kBandFill);
        p.setPen(QPen(kLimitLine, 1, Qt::DashLine));
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.bottomLeft(), r.bottomRight());
    });
    for (int ch = kChannelCount; ch >= 1; --ch) {
        legendEntry(QString::number(ch), [&](const QRectF& r) {
            p.setPen(QPen(kChannelColours[static_cast<std::size_t>(ch - 1)], 3));
            p.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
        });
    }

    // Band, grid and tick labels.
    const bool band = std::isfinite(limit_) && limit_ > 0.0;
    // Filled before the grid and the curves, which must stay visible on top of it.
    if (band) p.fillRect(QRectF(area.left(), yAt(limit_), area.width(), yAt(-limit_) - yAt(limit_)), kBandFill);
    // Rounded, not truncated: an axis from -0.3 to 0.3 in steps of 0.1 divides to just under 6,
    // and truncating would lose the top line.
    const int ticks = static_cast<int>(std::lround((axis.hi - axis.lo) / axis.step));
    for (int i = 0; i <= ticks; ++i) {
        const double v = axis.lo + i * axis.step;
        const double y = yAt(v);
        // The zero line is darker. It is found within half a step because lo + i * step may miss
        // zero by a rounding error.
        p.setPen(QPen(std::abs(v) < axis.step / 2 ? Qt::gray : kGrid, 1));
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        const QString label = fromUtf8(tickText(v, axis.step));
        p.setPen(Qt::black);
        p.drawText(QPointF(area.left() - 6 - fm.horizontalAdvance(label), y + fm.ascent() / 2.0 - 1), label);
    }
    // The labels stay fixed while the readings move left under them: minute 2 is always the point
    // 120000 ms before now.
    for (int minute = 0; minute <= 5; ++minute) {
        const double x = xAt(static_cast<double>(now - minute * 60000));
        p.setPen(QPen(kGrid, 1));
        p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        const QString label = fromUtf8(tickText(-minute, 1.0));
        p.setPen(Qt::black);
        p.drawText(QPointF(x - fm.horizontalAdvance(label) / 2.0, area.bottom() + fm.ascent() + 3), label);
    }
    const QString timeTitle = tr("时间 (min)");
    p.drawText(QPointF(area.center().x() - fm.horizontalAdvance(timeTitle) / 2.0, height - 5.0), timeTitle);
    if (band) {
        p.setPen(QPen(kLimitLine, 1, Qt::DashLine));
        // Drawn after the grid, so that a grid line at the same value does not cover the limit.
        for (const double v : {limit_, -limit_}) p.drawLine(QPointF(area.left(), yAt(v)), QPointF(area.right(), yAt(v)));
    }

    // The readings, one point per pixel column: a line through the columns' means and a
    // stroke from each column's minimum to its maximum. Five minutes of buckets are five
    // times as many as the columns, and stroking them all costs over 100 ms a repaint.
    p.save();
    p.setClipRect(area);
    p.setRenderHint(QPainter::Antialiasing);
    QPolygonF line;
    QList<QLineF> spread;
    for (int ch = 1; ch <= kChannelCount; ++ch) {
        line.clear();
        spread.clear();
        double column = -1.0, sum = 0.0, lo = 0.0, hi = 0.0;
        std::uint64_t count = 0;
        // Ends the open column. The mean is weighted by readings: buckets with sum 10 of 5 and sum
        // 6 of 1 give 16 / 6, about 2.67, not the 4 that averaging their means would give. The
        // count test skips the call made before the first bucket.
        const auto closeColumn = [&] {
            if (count == 0) return;
            const double x = column + 0.5;
            line << QPointF(x, yAt(sum / static_cast<double>(count)));
            if (hi > lo) spread << QLineF(x, yAt(lo), x, yAt(hi));
        };
        for (std::size_t i = data_.firstSince(ch, from); i < data_.size(ch); ++i) {
            const TrendData::Bucket& b = data_.bucket(ch, i);
            // A bucket is placed by the middle of its time span.
            const double x = std::floor(xAt(static_cast<double>(b.startMs) + TrendData::kBucketMs / 2.0));
            // Relies on buckets coming in time order: a column left and met again would get a
            // second point.
            if (x != column) {
                closeColumn();
                column = x;
                sum = 0.0;
                count = 0;
                lo = b.min;
                hi = b.max;
            }
            sum += b.sum;
            count += b.count;
            lo = std::min(lo, b.min);
            hi = std::max(hi, b.max);
        }
        // No later bucket follows to close the last column.
        closeColumn();
        const QColor colour = kChannelColours[static_cast<std::size_t>(ch - 1)];
        p.setPen(QPen(colour, 1));
        p.drawLines(spread);
        p.setPen(QPen(colour, 1));
        // A polyline through one point draws nothing, so a lone column is shown as a small circle.
        if (line.size() == 1) p.drawEllipse(line.first(), 2.0, 2.0);
        else p.drawPolyline(line);
    }
    // Drops the clip and the antialiasing, so the frame is drawn whole and sharp over the ends of
    // the curves.
    p.restore();
    p.setPen(Qt::darkGray);
    p.drawRect(area);
}

}  // namespace clocktest
