/*
 * Gathers readings into time buckets, one ring per channel, and paints the recent ones as a trend
 * chart with a value axis fitted to them. A reading widens the newest bucket or opens the next, so
 * each ring stays in time order, and the search for the window's first bucket depends on that.
 * Painting takes the range of the visible buckets, derives an axis with round tick steps from it
 * and the limit, then merges buckets that fall on the same pixel column. Changes only mark the
 * plot dirty; refreshTick() turns that into a repaint.
 */
#include "display/trend_plot.h"

#include <QLineF>
#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

#include "app/main_window.h"
#include "display/channel_stats.h"

namespace clocktest {

namespace {

// Rounds down to a bucket boundary for negative times too, where % gives a negative remainder: ms
// = -1 yields -kBucketMs, not 0.
std::int64_t bucketStart(std::int64_t ms) {
    const std::int64_t r = ms % TrendData::kBucketMs;
    return ms - (r < 0 ? r + TrendData::kBucketMs : r);
}

const std::array<QColor, TrendData::kChannels> kChannelColours{
    QColor(0x1f, 0x77, 0xb4), QColor(0xff, 0x7f, 0x0e), QColor(0x2c, 0xa0, 0x2c), QColor(0x94, 0x67, 0xbd),
    QColor(0x8c, 0x56, 0x4b)};
const QColor kBandFill(0xe3, 0xf2, 0xe3);
const QColor kLimitLine(0xd6, 0x27, 0x28);
const QColor kGrid(0xdd, 0xdd, 0xdd);

QString fromUtf8(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

void TrendData::append(int channel, std::int64_t ms, double value) {
    if (channel < 1 || channel > kChannels) return;
    Ring& r = ring(channel);
    const std::int64_t start = bucketStart(ms);
    if (r.size > 0) {
        // The newest bucket sits one slot before next; adding kCapacity first keeps the index in
        // range when next is 0.
        Bucket& newest = r.buckets[(r.next + kCapacity - 1) % kCapacity];
        // A reading older than the newest bucket, as after a clock step backwards, is merged into
        // it. Opening a bucket for it would break the ascending order that firstSince() bisects
        // on.
        if (start <= newest.startMs) {
            newest.sum += value;
            newest.min = std::min(newest.min, value);
            newest.max = std::max(newest.max, value);
            ++newest.count;
            return;
        }
    }
    r.buckets[r.next] = Bucket{start, value, value, value, 1};
    r.next = (r.next + 1) % kCapacity;
    // Once the ring is full the size stays at kCapacity and each new bucket overwrites the oldest.
    r.size = std::min(r.size + 1, kCapacity);
}

void TrendData::clear() {
    // The buckets keep their old contents; size alone decides which of them are read.
    for (Ring& r : rings_) r.next = r.size = 0;
}

const TrendData::Bucket& TrendData::bucket(int channel, std::size_t i) const {
    const Ring& r = ring(channel);
    // Index 0 is the oldest bucket. In a full ring with next = 2, that is slot 2, the one to be
    // overwritten next.
    return r.buckets[(r.next + kCapacity - r.size + i) % kCapacity];
}

std::size_t TrendData::firstSince(int channel, std::int64_t fromMs) const {
    // Buckets are in time order: bisect for the first one ending after fromMs.
    std::size_t lo = 0, hi = size(channel);
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        // A bucket that straddles fromMs counts as inside. If all of them ended earlier, the
        // result is size(channel), so callers' loops run zero times.
        if (bucket(channel, mid).startMs + kBucketMs > fromMs) hi = mid;
        else lo = mid + 1;
    }
    return lo;
}

std::optional<std::pair<double, double>> TrendData::range(std::int64_t fromMs) const {
    std::optional<std::pair<double, double>> r;
    for (int ch = 1; ch <= kChannels; ++ch) {
        for (std::size_t i = firstSince(ch, fromMs); i < size(ch); ++i) {
            const Bucket& b = bucket(ch, i);
            // The first bucket found seeds the range, so 0 is not drawn into it; without any
            // bucket the result stays empty.
            if (!r) r = {b.min, b.max};
            r->first = std::min(r->first, b.min);
            r->second = std::max(r->second, b.max);
        }
    }
    return r;
}

ValueAxis trendAxis(const TrendData& data, std::int64_t fromMs, double limit) {
    // A limit that is zero, negative, infinite or NaN means no band. With a band, the axis covers
    // both limits even when the readings stay well within them.
    const bool band = std::isfinite(limit) && limit > 0.0;
    double lo = band ? -limit : 0.0, hi = band ? limit : 0.0;
    if (const auto r = data.range(fromMs)) {
        lo = band ? std::min(lo, r->first) : r->first;
        hi = band ? std::max(hi, r->second) : r->second;
    } else if (!band) {
        return {};
    }
    if (!(hi > lo)) {  // one value, no band: open up around it
        // A lone value of 20 opens to 18..22; near zero the half width is at least 1, so the step
        // below is never computed from an empty span.
        const double half = std::max(std::abs(hi) * 0.1, 1.0);
        lo -= half;
        hi += half;
    }
    const double room = (hi - lo) * 0.05;
    lo -= room;
    hi += room;
    // Aims at about five steps, each 1, 2, 5 or 10 times a power of ten. A limit of 10 without
    // readings gives -11..11 after the margin, raw 4.4 and step 5; rounding the ends outwards to
    // whole steps gives -15..15.
    const double raw = (hi - lo) / 5.0;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / magnitude;
    const double step = (f <= 1.0 ? 1.0 : f <= 2.0 ? 2.0 : f <= 5.0 ? 5.0 : 10.0) * magnitude;
    return {std::floor(lo / step) * step, std::ceil(hi / step) * step, step};
}

std::string tickText(double value, double step) {
    // Just enough decimals to tell ticks apart: step 0.2 needs 1, step 0.05 needs 2. The 1e-9
    // keeps a logarithm that lands a hair above a whole number from adding a decimal.
    const int decimals = step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    return fixedText(value, decimals);
}

TrendPlot::TrendPlot(std::function<std::int64_t()> clockMs, QWidget* parent)
    : QWidget(parent), clockMs_(std::move(clockMs)) {
    // Paints every pixel itself: the panel behind need not be drawn first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TrendPlot::startSegment(std::string_view unit) {
    data_.clear();
    axisTitle_ = QStringLiteral("偏差 (") + fromUtf8(unit) + QLatin1Char(')');
    dirty_ = true;
}

void TrendPlot::setLimit(double limit) {
    if (limit == limit_) return;
    limit_ = limit;
    dirty_ = true;
}

void TrendPlot::refreshTick() {
    const std::int64_t now = clockMs_();
    // The time axis ends at now, so the picture ages even without changes; an idle plot is still
    // repainted every kIdleRepaintMs.
    if (!dirty_ && now - lastRepaintMs_ < kIdleRepaintMs) return;
    dirty_ = false;
    lastRepaintMs_ = now;
    update();
}

void TrendPlot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setFont(songFont(13));
    const QFontMetrics fm = p.fontMetrics();

    const QRectF area(58, 46, width() - 58 - 14, height() - 46 - 38);
    const std::int64_t now = clockMs_();
    const std::int64_t from = now - TrendData::kWindowMs;
    const ValueAxis axis = trendAxis(data_, from, limit_);
    const auto xAt = [&](double ms) {
        return area.left() + (ms - static_cast<double>(from)) * area.width() / TrendData::kWindowMs;
    };
    // Widget y grows downwards, so axis.lo lies on the bottom edge and axis.hi on the top.
    const auto yAt = [&](double v) { return area.bottom() - (v - axis.lo) * area.height() / (axis.hi - axis.lo); };

    // Title and legend in the top row, the value axis' title below it.
    p.setPen(Qt::black);
    p.drawText(QPointF(8, 18), QStringLiteral("偏差趋势（最近 5 分钟）"));
    p.drawText(QPointF(8, 38), axisTitle_);
    // The legend is laid out from the right edge leftwards, lx being the left end of what is drawn
    // so far. The channels are therefore added in descending order to read 1 upwards from left to
    // right.
    double lx = width() - 14.0;
    const auto legendEntry = [&](const QString& text, const auto& drawSwatch) {
        lx -= fm.horizontalAdvance(text);
        p.setPen(Qt::black);
        p.drawText(QPointF(lx, 18), text);
        lx -= 26;
        drawSwatch(QRectF(lx, 7, 22, 12));
        lx -= 12;
    };
    legendEntry(QStringLiteral("上下限"), [&](const QRectF& r) {
        p.fillRect(r, kBandFill);
        p.setPen(QPen(kLimitLine, 1, Qt::DashLine));
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.bottomLeft(), r.bottomRight());
    });
    for (int ch = TrendData::kChannels; ch >= 1; --ch) {
        legendEntry(QString::number(ch), [&](const QRectF& r) {
            p.setPen(QPen(kChannelColours[static_cast<std::size_t>(ch - 1)], 3));
            p.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
        });
    }

    // Band, grid and tick labels.
    const bool band = std::isfinite(limit_) && limit_ > 0.0;
    if (band) p.fillRect(QRectF(area.left(), yAt(limit_), area.width(), yAt(-limit_) - yAt(limit_)), kBandFill);
    // The span is a whole number of steps, but the division may land just beside it; rounding
    // keeps the last tick from being lost.
    const int ticks = static_cast<int>(std::lround((axis.hi - axis.lo) / axis.step));
    for (int i = 0; i <= ticks; ++i) {
        const double v = axis.lo + i * axis.step;
        const double y = yAt(v);
        // The tick at zero may come out as a tiny non-zero value, so anything within half a step
        // of it gets the darker line.
        p.setPen(QPen(std::abs(v) < axis.step / 2 ? Qt::gray : kGrid, 1));
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        const QString label = fromUtf8(tickText(v, axis.step));
        p.setPen(Qt::black);
        p.drawText(QPointF(area.left() - 6 - fm.horizontalAdvance(label), y + fm.ascent() / 2.0 - 1), label);
    }
    for (int minute = 0; minute <= 5; ++minute) {
        const double x = xAt(static_cast<double>(now - minute * 60000));
        p.setPen(QPen(kGrid, 1));
        p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        const QString label = fromUtf8(tickText(-minute, 1.0));
        p.setPen(Qt::black);
        p.drawText(QPointF(x - fm.horizontalAdvance(label) / 2.0, area.bottom() + fm.ascent() + 3), label);
    }
    const QString timeTitle = QStringLiteral("时间 (min)");
    p.drawText(QPointF(area.center().x() - fm.horizontalAdvance(timeTitle) / 2.0, height() - 5.0), timeTitle);
    if (band) {
        p.setPen(QPen(kLimitLine, 1, Qt::DashLine));
        for (const double v : {limit_, -limit_}) p.drawLine(QPointF(area.left(), yAt(v)), QPointF(area.right(), yAt(v)));
    }

    // The readings, one point per pixel column: a line through the columns' means and a
    // stroke from each column's minimum to its maximum. Five minutes of buckets are five
    // times as many as the columns, and stroking them all costs over 100 ms a repaint.
    p.save();
    // The first bucket may begin before the window, and its midpoint can fall left of the plot
    // area.
    p.setClipRect(area);
    p.setRenderHint(QPainter::Antialiasing);
    QPolygonF line;
    QList<QLineF> spread;
    for (int ch = 1; ch <= TrendData::kChannels; ++ch) {
        line.clear();
        spread.clear();
        double column = -1.0, sum = 0.0, lo = 0.0, hi = 0.0;
        std::uint64_t count = 0;
        const auto closeColumn = [&] {
            // True when the first bucket opens its column, and for a channel without buckets.
            if (count == 0) return;
            const double x = column + 0.5;
            // The mean is weighted by readings: one reading of 4 and three of 0 give 1, not the 2
            // that averaging two bucket means would give.
            line << QPointF(x, yAt(sum / static_cast<double>(count)));
            if (hi > lo) spread << QLineF(x, yAt(lo), x, yAt(hi));
        };
        for (std::size_t i = data_.firstSince(ch, from); i < data_.size(ch); ++i) {
            const TrendData::Bucket& b = data_.bucket(ch, i);
            const double x = std::floor(xAt(static_cast<double>(b.startMs) + TrendData::kBucketMs / 2.0));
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
        // No further bucket follows to close the last column, so it is closed here.
        closeColumn();
        const QColor colour = kChannelColours[static_cast<std::size_t>(ch - 1)];
        p.setPen(QPen(colour, 1));
        p.drawLines(spread);
        p.setPen(QPen(colour, 1));
        // A polyline needs two points to show anything; a single column is drawn as a small
        // circle.
        if (line.size() == 1) p.drawEllipse(line.first(), 2.0, 2.0);
        else p.drawPolyline(line);
    }
    p.restore();
    p.setPen(Qt::darkGray);
    p.drawRect(area);
}

}  // namespace clocktest
