// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/report/report_pdf.h"

#include <QBuffer>
#include <QDateTime>
#include <QFontMetricsF>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "core/display/channel_stats.h"
#include "core/display/trend_data.h"
#include "core/text/hostile_text.h"
#include "shell/display/look.h"

namespace clocktest {

namespace {

// One resolution ties the layout together: writeA4Pdf() sets it on the writer, and mm() and pt()
// turn paper sizes into its pixels. gauge_pdf.cpp has a constant of its own and paints through
// writeA4Pdf() too, so both must change together or the gauge pages would be drawn at the wrong
// scale.
constexpr int kDpi = 300;
// Keeps the fraction, so mm(50) is 590.55 pixels and rounding errors do not add up down the page.
double mm(double v) { return v * kDpi / 25.4; }
// Font and pen sizes in typographic points, as device pixels at kDpi.
int pt(double points) { return static_cast<int>(std::lround(points * kDpi / 72.0)); }

QColor rgb(unsigned v) { return QColor(static_cast<int>(v >> 16 & 0xFF), static_cast<int>(v >> 8 & 0xFF), static_cast<int>(v & 0xFF)); }
// Text from the record as it should be read on paper: a line end, a control character or
// a direction override shown as what it is, never acting on the line.
QString text(std::string_view s) { return fromUtf8(visibleText(s)); }
QString number(double v, int decimals) { return text(fixedText(v, decimals)); }
// The dash marks a figure that does not exist, such as an index for a channel with fewer than two
// units.
QString number(std::optional<double> v, int decimals) { return v ? number(*v, decimals) : QStringLiteral("—"); }

// A reading's local time as the log box shows dates: "2026-12-13 19:04:05".
QString timeText(const WallTime& t) {
    // The offset is the one recorded with the reading, so the report shows the same time wherever
    // it is made.
    const std::string iso = isoLocalTime(t.utcMs, t.utcOffsetMin);
    return text(iso.substr(0, 10) + " " + iso.substr(11, 8));
}
// The same with its offset from UTC, for the header: "2026-12-13 19:04:05 UTC+08:00".
QString zonedTimeText(const WallTime& t) {
    const std::string iso = isoLocalTime(t.utcMs, t.utcOffsetMin);
    // The seconds end at position 19 and the offset starts at 23; the four characters between them
    // are left out. All three cuts rely on the fixed width of isoLocalTime().
    return text(iso.substr(0, 10) + " " + iso.substr(11, 8) + " UTC" + iso.substr(23));
}
// A --from/--to end, local time on this computer like the command line reads it.
QString machineTime(std::int64_t utcMs) {
    // The offset is looked up for this very instant, so a date in summer and one in winter each
    // get their own. Qt gives seconds and WallTime takes minutes: UTC+8 is 28800 / 60 = 480.
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(utcMs);
    return zonedTimeText({utcMs, t.offsetFromUtc() / 60});
}

// There is no default case, so a compiler can warn when a mode is added. A value outside the enum
// gives an empty name.
QString modeName(MeasureMode mode) {
    switch (mode) {
    case MeasureMode::Ppm: return QStringLiteral("PPM（百万分之一）");
    case MeasureMode::SecondsPerDay: return QStringLiteral("S/D（秒/天）");
    case MeasureMode::SecondsPerMonth: return QStringLiteral("S/M（秒/月）");
    }
    return {};
}

// The unit of measure as a reader of the report names it: the window's "S" alone does not
// say per day or per month.
QString unitName(MeasureMode mode) {
    switch (mode) {
    case MeasureMode::Ppm: return QStringLiteral("PPM");
    case MeasureMode::SecondsPerDay: return QStringLiteral("秒/天");
    case MeasureMode::SecondsPerMonth: return QStringLiteral("秒/月");
    }
    return {};
}

// Channel 0 stands for all channels together, the entry that closes each group's list.
QString channelName(int channel) {
    return channel == 0 ? QStringLiteral("全部通道") : QStringLiteral("通道%1").arg(channel);
}

// The yield comes in as a fraction: 0.9876 prints as 98.8%. A missing one prints as a dash, not as
// 0%.
QString yieldText(std::optional<double> y) { return y ? number(*y * 100.0, 1) + QLatin1Char('%') : QStringLiteral("—"); }


// Draws the report from top to bottom around the cursor y_, moving to a new page when a block does
// not fit. run() drives it: for each group a heading, the summary tables, the charts and the table
// of units. Along the way it notes in out_ where the header lines, chart labels, tables and charts
// landed, as fractions of the page.
class Renderer {
public:
    // Holds references only, so the report, the writer and the result must outlive the renderer.
    Renderer(const ShiftReport& report, QPdfWriter& writer, ReportPdfResult& out)
        : r_(report), writer_(writer), out_(out) {}

    // Each group starts on a page of its own. The painter has to be started before startPage() can
    // draw, and startPage() has to run before any other drawing because it sets y_ and bottom_.
    bool run() {
        if (!p_.begin(&writer_)) return false;
        width_ = writer_.width();
        height_ = writer_.height();
        left_ = mm(15);
        right_ = width_ - mm(15);
        startPage();
        // An empty selection still gives one page, with the header and this sentence, rather than
        // a blank or missing file.
        if (r_.groups.empty()) {
            line(QStringLiteral("所选范围内没有读数。"), 11, false);
        }
        for (std::size_t g = 0; g < r_.groups.size(); ++g) {
            // The first group uses the page started above; a break here would leave that page with
            // nothing but its header.
            if (g > 0) newPage();
            // Set before anything of the group is drawn, because area() stamps this index on each
            // rectangle it records.
            group_ = static_cast<int>(g);
            const ReportGroup& group = r_.groups[g];
            groupHeading(group);
            summaryTable(group);
            // The total is the last entry of group.channels, so one measured channel makes a list
            // of two. The loop below therefore asks for more than two entries and stops before the
            // last, which is charted here.
            chartBlock(group, group.total());
            // One channel's figures are the total's again: no second copy of its charts.
            if (group.channels.size() > 2)
                for (std::size_t k = 0; k + 1 < group.channels.size(); ++k) chartBlock(group, group.channels[k]);
            unitsTable(group);
        }
        // Ending the painter completes the document while the writer is still alive.
        p_.end();
        return true;
    }

private:
    // Draws the header and then sets the cursor below it. The two header lines may wrap, so the
    // content does not start at a fixed height, and nothing else should assume one. It leaves its
    // own pen and font set.
    void startPage() {
        ++page_;
        out_.pages = page_;
        double y = mm(12);
        p_.setPen(Qt::black);
        p_.setFont(songFont(pt(15), true));
        p_.drawText(QRectF(left_, y, right_ - left_, pt(20)), Qt::AlignLeft | Qt::AlignVCenter,
                    QStringLiteral("石英钟测试 · 班次报告"));
        p_.setFont(songFont(pt(8.5)));
        p_.drawText(QRectF(left_, y, right_ - left_, pt(20)), Qt::AlignRight | Qt::AlignVCenter,
                    QStringLiteral("第 %1 页").arg(page_));
        y += pt(22);
        // headerLine() returns the height it used, so the second line starts below the first
        // however often that one wrapped.
        y += headerLine(y, scopeLine());
        y += headerLine(y, readingsLine());
        y += pt(2);
        p_.setPen(QPen(Qt::black, pt(0.8)));
        p_.drawLine(QPointF(left_, y), QPointF(right_, y));
        y_ = y + mm(3);
        bottom_ = height_ - mm(14);
    }

    // A header line, wrapped within the margins: a long device path (/dev/serial/by-id/…)
    // or host name goes on to the next line instead of off the page. Returns its height.
    double headerLine(double y, const QString& words) {
        // The box is as tall as the page, leaving the wrapped text free to take as many lines as
        // it needs.
        const QRectF room(left_, y, right_ - left_, height_);
        int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
        // A name without a place to break is broken anywhere rather than run past the margin.
        if (p_.boundingRect(room, flags, words).width() > room.width())
            flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere;
        QRectF used;
        p_.drawText(room, flags, words, &used);
        // Stored as fractions of the page, which makes them independent of the resolution: a left
        // margin of 177 pixels on a sheet 2480 wide is about 0.071.
        out_.header.push_back({page_, QRectF(used.x() / width_, used.y() / height_, used.width() / width_,
                                             used.height() / height_)});
        // Never less than a 12-point row and a one-point gap, 50 + 4 pixels, so short lines keep
        // an even spacing.
        return std::max(used.height(), static_cast<double>(pt(12))) + pt(1);
    }

    // The order matters: the header must be drawn after the writer has moved on, or it would land
    // on the page just finished.
    void newPage() {
        writer_.newPage();
        startPage();
    }

    // Starts a new page unless height fits below the cursor.
    void ensure(double height) {
        // Breaks once at most. A block taller than the space below the header would still overrun,
        // so long content has to be split by its caller, as table() does.
        if (y_ + height > bottom_) newPage();
    }

    QString scopeLine() const {
        // A time range was typed on this computer, so it is shown in this computer's time and
        // needs none of the run's details below.
        if (r_.selection.kind == ExportSelection::Kind::TimeRange)
            return QStringLiteral("时间范围：%1 至 %2").arg(machineTime(r_.selection.fromUtcMs), machineTime(r_.selection.toUtcMs));
        // In the readings' own local time when there are readings: the bench's clock, not
        // that of the computer making the report.
        const auto when = [this](std::int64_t utcMs) {
            // Borrows the offset of the first reading for the run's start and end. Without
            // readings there is no offset to borrow, and the computer's own zone is used.
            return r_.first ? zonedTimeText({utcMs, r_.first->utcOffsetMin}) : machineTime(utcMs);
        };
        QString s = QStringLiteral("第 %1 次运行：开始 %2，").arg(r_.session).arg(when(r_.sessionStartedUtcMs));
        // A run without a recorded end may still be going or may have been cut short; the wording
        // covers both.
        s += r_.sessionEndedUtcMs ? QStringLiteral("结束 %1").arg(when(*r_.sessionEndedUtcMs))
                                  : QStringLiteral("未结束或未正常结束");
        if (!r_.host.empty()) s += QStringLiteral("；电脑 %1").arg(text(r_.host));
        // The device is printed only together with the port, so it is left out when the port is
        // empty.
        if (!r_.port.empty()) s += QStringLiteral("；串口 %1（%2）").arg(text(r_.port), text(r_.device));
        return s;
    }

    QString readingsLine() const {
        QString s = QStringLiteral("读数 %1 个").arg(r_.readings);
        // Check readings, and below them readings of an unknown mode, are named apart and marked
        // as not counted. Each remark appears only when there is something to report.
        if (r_.checkReadings > 0) s += QStringLiteral("（另有参考钟校验读数 %1 个，不计入）").arg(r_.checkReadings);
        if (r_.unknownModeReadings > 0)
            s += QStringLiteral("（另有测量方式无法识别的读数 %1 个，不计入）").arg(r_.unknownModeReadings);
        // Reads last whenever first is present, so the report has to set both or neither.
        if (r_.first) s += QStringLiteral("，%1 至 %2").arg(zonedTimeText(*r_.first), zonedTimeText(*r_.last));
        if (r_.selection.channel != 0) s += QStringLiteral("；仅通道%1").arg(r_.selection.channel);
        // Only a time range can gather readings from several runs; a single run is already named
        // in scopeLine().
        if (r_.selection.kind == ExportSelection::Kind::TimeRange && !r_.sessions.empty()) {
            QStringList ids;
            for (const std::int64_t id : r_.sessions) ids << QString::number(id);
            s += QStringLiteral("；来自第 %1 次运行").arg(ids.join(QStringLiteral("、")));
        }
        return s;
    }

    // Takes one row of 1.6 times the type size and does not wrap. ensure() goes first because the
    // header of a new page would replace the pen and font chosen here.
    void line(const QString& words, double points, bool bold) {
        ensure(pt(points * 1.6));
        p_.setPen(Qt::black);
        p_.setFont(songFont(pt(points), bold));
        p_.drawText(QRectF(left_, y_, right_ - left_, pt(points * 1.6)), Qt::AlignLeft | Qt::AlignVCenter, words);
        y_ += pt(points * 1.6);
    }

    // Stamps the current page and group on the rectangle, so it must be called before the next
    // page break. The tables pass -1 as their channel.
    void area(ReportArea::Kind kind, int channel, const QRectF& rect) {
        out_.areas.push_back({kind, page_, group_, channel,
                              QRectF(rect.x() / width_, rect.y() / height_, rect.width() / width_, rect.height() / height_)});
    }

    void groupHeading(const ReportGroup& g) {
        const QString unit = unitName(g.mode);
        line(QStringLiteral("档位 %1，上下限 ±%2 %3").arg(modeName(g.mode), text(g.limitText), unit), 12, true);
        // The counts in the heading come from the total entry, so they cover the group's channels
        // together.
        const ReportChannel& t = g.total();
        line(QStringLiteral("%1 件，合格 %2 件，不合格 %3 件，按件合格率 %4（每件取其最后一个读数的判定与数值）")
                 .arg(t.units)
                 .arg(t.unitsPassed)
                 .arg(t.unitsFailed)
                 .arg(yieldText(t.unitYield())),
             8.5, false);
        line(QStringLiteral("过程能力按件计算：每件的结果是它最后一个读数的完整分辨率数值，按各件最后读数的先后（生产顺序）排列；"),
             8.5, false);
        line(QStringLiteral("Pp、Ppk 的 σ 取各件结果的样本标准差，Cp、Cpk 的 σ 取相邻两件结果的平均移动极差 MR̄/1.128。"), 8.5,
             false);
        // Printed only when flagged readings exist. The total says how many there are, and the
        // loop, which stops before the total's entry, names the channels they came from.
        if (t.flagged > 0) {
            QStringList where;
            for (std::size_t k = 0; k + 1 < g.channels.size(); ++k)
                if (g.channels[k].flagged > 0)
                    where << QStringLiteral("通道%1 %2 个").arg(g.channels[k].channel).arg(g.channels[k].flagged);
            p_.save();
            line(QStringLiteral("注意：%1 个读数测于校验未通过或校验过期的通道（%2），已在记录中标记。")
                     .arg(t.flagged)
                     .arg(where.join(QStringLiteral("，"))),
                 8.5, true);
            p_.restore();
        }
        y_ += mm(1);
    }

    // A table: header row, then rows; widths are shares of the text width. Returns the
    // rectangle drawn on the current page (tables that run on get one per page).
    struct Table {
        QStringList headers;
        // Relative widths. They are divided by their sum, so only the proportions matter and the
        // sum must not be zero.
        std::vector<double> shares;
        std::vector<QStringList> rows;
        std::vector<QColor> rowInk;  // per row; empty for black
    };

    // Splits a long table over pages, repeating the header on each. The kind is only passed on to
    // area(), which records one rectangle per piece.
    void table(const Table& t, ReportArea::Kind kind) {
        const double rowH = pt(13);
        double total = 0;
        for (const double s : t.shares) total += s;
        // Running borders from the left margin to the right one, one more than there are columns,
        // so column c has xs[c] and xs[c + 1] as its sides.
        std::vector<double> xs{left_};
        for (const double s : t.shares) xs.push_back(xs.back() + (right_ - left_) * s / total);
        std::size_t next = 0;
        // Runs at least once, so an empty table still shows its header.
        do {
            // Asks for the header and one row together. That avoids a header alone at the foot of
            // a page and guarantees that the loop gets on with the rows.
            ensure(rowH * 2);
            // Must follow ensure(), or a piece moved to a new page would be framed from the old
            // position.
            const double top = y_;
            const auto drawRow = [&](const QStringList& cells, bool header, const QColor& ink) {
                if (header) p_.fillRect(QRectF(left_, y_, right_ - left_, rowH), QColor(0xE6, 0xEE, 0xEE));
                p_.setFont(songFont(pt(8), header));
                p_.setPen(ink);
                // Stops at whichever runs out first, cells or columns, so a row of the wrong
                // length cannot read past the borders.
                for (int c = 0; c < cells.size() && c + 1 < static_cast<int>(xs.size()); ++c) {
                    const QRectF cell(xs[static_cast<std::size_t>(c)] + mm(1), y_,
                                      xs[static_cast<std::size_t>(c) + 1] - xs[static_cast<std::size_t>(c)] - mm(2), rowH);
                    // Headers and the first column are set to the left, the other cells to the
                    // right so that figures with the same decimals line up.
                    p_.drawText(cell, (c == 0 || header ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter,
                                cells[c]);
                }
                y_ += rowH;
                p_.setPen(QPen(QColor(0x90, 0x90, 0x90), pt(0.4)));
                p_.drawLine(QPointF(left_, y_), QPointF(right_, y_));
            };
            drawRow(t.headers, true, Qt::black);
            while (next < t.rows.size() && y_ + rowH <= bottom_) {
                // Rows without an ink of their own are black, so a table that needs no colour can
                // leave rowInk empty.
                drawRow(t.rows[next], false, next < t.rowInk.size() ? t.rowInk[next] : QColor(Qt::black));
                ++next;
            }
            const QRectF box(left_, top, right_ - left_, y_ - top);
            p_.setPen(QPen(Qt::black, pt(0.6)));
            // Keeps the frame an outline; a brush left over from a chart would paint over the
            // rows.
            p_.setBrush(Qt::NoBrush);
            p_.drawRect(box);
            // The column rules wait until the rows are drawn, because y_ only then marks their
            // lower end.
            for (std::size_t c = 1; c + 1 < xs.size(); ++c) {
                p_.setPen(QPen(QColor(0x90, 0x90, 0x90), pt(0.4)));
                p_.drawLine(QPointF(xs[c], top), QPointF(xs[c], y_));
            }
            // Recorded inside the loop, before a further pass can break the page, so each piece
            // gets the page it is on.
            area(kind, -1, box);
            y_ += mm(3);
        } while (next < t.rows.size());
    }

    // Prints three tables with the same rows: capability by unit, yield and repeatability by unit,
    // and plain counts of readings. Each loop runs through the whole channel list, so the total
    // appears as the last row.
    void summaryTable(const ReportGroup& g) {
        const int d = reportDecimals(g.mode);
        const QString unit = unitName(g.mode);
        line(QStringLiteral("过程能力（按件）"), 10, true);
        Table cap;
        cap.headers = {QStringLiteral("通道"), QStringLiteral("件数 n"), QStringLiteral("均值 (%1)").arg(unit),
                       QStringLiteral("σ 样本"), QStringLiteral("Pp"), QStringLiteral("Ppk"),
                       QStringLiteral("Ppk 下限"), QStringLiteral("σ MR̄/1.128"), QStringLiteral("Cp"),
                       QStringLiteral("Cpk")};
        cap.shares = {1.2, 0.9, 1.3, 1.2, 0.8, 0.8, 1.0, 1.4, 0.8, 0.8};
        bool few = false;
        for (const ReportChannel& c : g.channels) {
            const Capability& k = c.capability;
            // Set by any row with at least two units but fewer than kFewUnits, and it then stays
            // set, giving one note for the whole table. Rows under two units do not count here, as
            // they show dashes and have their own note.
            few = few || (c.units >= 2 && c.units < kFewUnits);
            cap.rows.push_back({channelName(c.channel), QString::number(c.units), number(k.mean, d + 3),
                                number(k.standardDeviation, d + 3), number(k.pp, 2), number(k.ppk, 2),
                                number(k.ppkLower95, 2), number(k.sigmaWithin, d + 3), number(k.cp, 2),
                                number(k.cpk, 2)});
        }
        table(cap, ReportArea::Kind::SummaryTable);
        if (few)
            line(QStringLiteral("注意：件数少于 %1 的行，能力指数只是估计，误差范围很大；“Ppk 下限”是 Ppk 的 95% 置信下限"
                                "（Bissell 近似）。")
                     .arg(kFewUnits),
                 8.5, false);
        line(QStringLiteral("不到两件的行没有指数（“—”）。"), 8.5, false);

        line(QStringLiteral("按件合格与台位重复性"), 10, true);
        Table units;
        units.headers = {QStringLiteral("通道"), QStringLiteral("件数"), QStringLiteral("合格"), QStringLiteral("不合格"),
                         QStringLiteral("按件合格率"), QStringLiteral("重复性 σ (%1)").arg(unit),
                         QStringLiteral("自由度")};
        units.shares = {1.2, 0.9, 0.9, 0.9, 1.2, 1.6, 0.9};
        for (const ReportChannel& c : g.channels)
            units.rows.push_back({channelName(c.channel), QString::number(c.units), QString::number(c.unitsPassed),
                                  QString::number(c.unitsFailed), yieldText(c.unitYield()),
                                  number(c.repeatability, d + 3), QString::number(c.repeatabilityDf)});
        table(units, ReportArea::Kind::SummaryTable);
        line(QStringLiteral("重复性：同一件在同一通道上除第一个读数外各读数的合并标准差，反映台位的测量重复性，不是过程能力。"),
             8.5, false);

        line(QStringLiteral("按读数计数（参考）"), 10, true);
        Table readings;
        readings.headers = {QStringLiteral("通道"), QStringLiteral("读数"), QStringLiteral("合格"),
                            QStringLiteral("不合格"), QStringLiteral("读数合格率")};
        readings.shares = {1.2, 1.0, 1.0, 1.0, 1.2};
        // Counts readings, where the table before counts units by their last reading. A unit read
        // as fail, fail, pass is a passed unit, yet it adds only one pass in three readings here.
        for (const ReportChannel& c : g.channels)
            readings.rows.push_back({channelName(c.channel), QString::number(c.readings), QString::number(c.pass),
                                     QString::number(c.fail), yieldText(c.yield())});
        table(readings, ReportArea::Kind::SummaryTable);
    }

    // Draws a title, two charts one above the other on the left and a histogram as tall as both on
    // the right. The rectangles are worked out once from y_ and also recorded as areas, so the two
    // cannot drift apart.
    void chartBlock(const ReportGroup& g, const ReportChannel& c) {
        const double titleH = pt(14), chartH = mm(50), rangeH = mm(30), gap = mm(3);
        // Asks for the whole block, roughly 92 mm, so that a title is not parted from its charts
        // and the three charts share a page.
        ensure(titleH + chartH + gap + rangeH + mm(4));
        const int d = reportDecimals(g.mode);
        QString title = channelName(c.channel) + QStringLiteral("：%1 件的结果").arg(c.units);
        if (!c.chart) title += QStringLiteral("，少于两件，没有控制图");
        p_.setPen(Qt::black);
        p_.setFont(songFont(pt(9), true));
        p_.drawText(QRectF(left_, y_, right_ - left_, titleH), Qt::AlignLeft | Qt::AlignVCenter, title);
        y_ += titleH;
        // The control charts take 64% of the text width, about 115 of 180 mm, and the histogram
        // the rest.
        const double split = left_ + (right_ - left_) * 0.64;
        const QRectF individuals(left_, y_, split - left_ - mm(3), chartH);
        const QRectF ranges(left_, y_ + chartH + gap, split - left_ - mm(3), rangeH);
        const QRectF histogramArea(split, y_, right_ - split, chartH + gap + rangeH);
        const QString unit = unitName(g.mode);
        // Without a control chart the left side stays empty and no area is recorded for it; the
        // histogram is drawn either way.
        if (c.chart) {
            seriesChart(individuals, c.unitResults, c.chart->centre, c.chart->lower, c.chart->upper,
                        QStringLiteral("单值图 (%1)，各件结果").arg(unit), d + 3);
            // Passing no lower limit drops the LCL line and keeps the axis from going below zero.
            seriesChart(ranges, movingRanges(c.unitResults), c.chart->movingRangeCentre, std::nullopt,
                        c.chart->movingRangeUpper, QStringLiteral("移动极差图 (%1)").arg(unit), d + 3);
            area(ReportArea::Kind::IndividualsChart, c.channel, individuals);
            area(ReportArea::Kind::MovingRangeChart, c.channel, ranges);
        }
        // Marks the limits units are judged by, which are the group's, not the control limits
        // worked out from the results.
        histogramChart(histogramArea, c.histogram, g.limit, QStringLiteral("直方图 (%1)，橙线为 ±上下限").arg(unit));
        area(ReportArea::Kind::Histogram, c.channel, histogramArea);
        y_ += chartH + gap + rangeH + mm(5);
    }

    // The plot rectangle inside a chart's frame: room for the title above and tick labels
    // on the left.
    QRectF plotArea(const QRectF& frame, double rightLabels = 0.0) const {
        // The margins must match what is drawn in them: 13 mm for tick labels, 11 points for the
        // title and 5 mm for the text below. rightLabels widens the right margin for a column of
        // line labels.
        return frame.adjusted(mm(13), pt(11), -mm(2) - rightLabels, -mm(5));
    }

    // Draws a text and keeps its box for the overlap check.
    void label(const QRectF& box, int flags, const QString& words) {
        QRectF used;
        // used receives the box the words really take, which is usually smaller than the one asked
        // for; recording the larger box would make labels seem to overlap when they do not.
        p_.drawText(box, flags, words, &used);
        out_.labels.push_back({page_, QRectF(used.x() / width_, used.y() / height_, used.width() / width_,
                                             used.height() / height_)});
    }

    void chartTitle(const QRectF& frame, const QString& title) {
        p_.setPen(Qt::black);
        p_.setFont(songFont(pt(7.5)));
        label(QRectF(frame.left() + mm(13), frame.top(), frame.width() - mm(13), pt(10)), Qt::AlignLeft | Qt::AlignVCenter,
              title);
    }

    // Grid lines at every tick; a label only where it keeps clear of the one below it.
    void valueTicks(const QRectF& plot, const ValueAxis& axis, const std::function<double(double)>& y) {
        p_.setFont(songFont(pt(6.5)));
        // Measured after the font is set, since the spacing test below depends on the height of
        // that font.
        const double labelH = QFontMetricsF(p_.font()).height();
        std::optional<double> lastLabel;
        // Repeated addition can end a hair above axis.hi, as 0.1 added three times does against
        // 0.3. The allowance of a millionth of a step keeps the top tick.
        for (double v = axis.lo; v <= axis.hi + axis.step * 1e-6; v += axis.step) {
            const double py = y(v);
            p_.setPen(QPen(QColor(0xDD, 0xDD, 0xDD), pt(0.3)));
            p_.drawLine(QPointF(plot.left(), py), QPointF(plot.right(), py));
            // Ticks go up the page, so py shrinks and the difference is the distance to the last
            // label drawn. A label closer than 1.15 times the text height is skipped, but its grid
            // line is already there.
            if (lastLabel && *lastLabel - py < labelH * 1.15) continue;
            p_.setPen(Qt::black);
            label(QRectF(plot.left() - mm(13), py - labelH / 2, mm(12), labelH), Qt::AlignRight | Qt::AlignVCenter,
                  text(tickText(v, axis.step)));
            // Only labels that were drawn move this mark, so after a skipped one the distance goes
            // on growing until the next fits.
            lastLabel = py;
        }
    }

    // Labels for lines across a plot at the heights wanted, in the column right of the
    // plot: stacked apart where lines lie closer than a label's height, and kept inside
    // the frame.
    void lineLabels(const QRectF& plot, const QRectF& frame, std::vector<std::pair<double, QString>> labels,
                    const std::vector<unsigned>& colours) {
        p_.setFont(songFont(pt(6.5)));
        const double h = QFontMetricsF(p_.font()).height() * 1.1;
        // Sorts indices instead of the labels, so that labels[i], colours[i] and top[i] keep
        // belonging together.
        std::vector<std::size_t> order(labels.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return labels[a].first < labels[b].first; });
        std::vector<double> top(labels.size());
        double next = frame.top();
        for (const std::size_t i : order) {
            // Centres the label on its line unless the one above is in the way. With h = 30 and
            // lines at 100 and 110, the tops become 85 and 115 instead of 85 and 95.
            top[i] = std::max(labels[i].first - h / 2, next);
            next = top[i] + h;
        }
        // Pushed past the bottom: back up from there.
        double limit = frame.bottom();
        // Goes from the lowest label up, lifting those that hang over the frame and then those
        // they would hit. If the frame ended at 140 in the example, the tops 85 and 115 would
        // become 80 and 110.
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            top[*it] = std::min(top[*it], limit - h);
            limit = top[*it];
        }
        for (std::size_t i = 0; i < labels.size(); ++i) {
            p_.setPen(rgb(colours[i]));
            label(QRectF(plot.right() + mm(1), top[i], frame.right() - plot.right() - mm(1), h),
                  Qt::AlignLeft | Qt::AlignVCenter, labels[i].second);
        }
    }

    // Serves both control charts. The series is drawn inside a clip, the limit lines over it, and
    // the labels last, once the heights of all the lines are known.
    void seriesChart(const QRectF& frame, const std::vector<double>& values, double centre,
                     std::optional<double> lower, double upper, const QString& title, int decimals) {
        chartTitle(frame, title);
        // The 17 mm on the right hold the names and values written by lineLabels().
        const QRectF plot = plotArea(frame, mm(17));
        // Starting from the limits puts them on the axis even when the values stay well inside.
        // The centre is not tested, so it has to lie between them.
        double lo = lower.value_or(0.0), hi = upper;
        for (const double v : values) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        ValueAxis axis = roundAxis(lo, hi);
        if (!lower) axis.lo = std::max(axis.lo, 0.0);  // a moving range is never negative
        const auto y = [&](double v) { return plot.bottom() - (v - axis.lo) / (axis.hi - axis.lo) * plot.height(); };
        // Each value sits in the middle of an equal slot, so the first and last points keep clear
        // of the frame.
        const auto x = [&](std::size_t i) {
            return plot.left() + (static_cast<double>(i) + 0.5) * plot.width() / static_cast<double>(values.size());
        };
        valueTicks(plot, axis, y);
        p_.save();
        p_.setClipRect(plot);
        p_.setPen(QPen(rgb(report_colours::kSeries), pt(0.7)));
        // The number of pen strokes that fit side by side. The pen is pt(0.7), 3 pixels, and the
        // plot about 947 pixels wide, which makes 315 columns.
        const auto columns = static_cast<std::size_t>(plot.width() / pt(0.7));
        if (values.size() <= columns) {
            QPainterPath path;
            for (std::size_t i = 0; i < values.size(); ++i) {
                if (i == 0) path.moveTo(x(i), y(values[i]));
                else path.lineTo(x(i), y(values[i]));
            }
            p_.drawPath(path);
            // With 120 values the slots are just under 8 pixels wide, the width of a dot. Beyond
            // that the dots would run together and hide the line.
            if (values.size() <= 120) {
                p_.setBrush(rgb(report_colours::kSeries));
                for (std::size_t i = 0; i < values.size(); ++i) p_.drawEllipse(QPointF(x(i), y(values[i])), pt(1), pt(1));
            }
        } else {
            // More readings than the pen has columns: each column shows the span of its readings.
            for (std::size_t col = 0; col < columns; ++col) {
                // Multiplying before dividing spreads the remainder evenly, and the end of one
                // column is the start of the next, so no reading is lost or used twice. With 1000
                // values in 315 columns the first takes 0 to 2 and the second 3 to 5.
                const std::size_t from = col * values.size() / columns, to = (col + 1) * values.size() / columns;
                // For an empty range minmax_element() returns its end, which must not be read.
                if (from >= to) continue;
                const auto [mn, mx] = std::minmax_element(values.begin() + static_cast<std::ptrdiff_t>(from),
                                                          values.begin() + static_cast<std::ptrdiff_t>(to));
                const double px = plot.left() + (static_cast<double>(col) + 0.5) * plot.width() / static_cast<double>(columns);
                // Adds a pixel at both ends, so a column whose readings are all equal shows a
                // short mark instead of a line of no length.
                p_.drawLine(QPointF(px, y(*mn) + pt(0.35)), QPointF(px, y(*mx) - pt(0.35)));
            }
        }
        // Lifts the clip, which would otherwise cut off the labels beside and below the plot.
        p_.restore();
        std::vector<std::pair<double, QString>> labels;
        std::vector<unsigned> colours;
        // Draws the line at once but only collects its label, because lineLabels() has to see them
        // all before it can stack them apart. It adds to labels and colours together to keep their
        // indices in step.
        const auto limitLine = [&](double v, unsigned colour, const QString& name) {
            p_.setPen(QPen(rgb(colour), pt(0.9)));
            p_.drawLine(QPointF(plot.left(), y(v)), QPointF(plot.right(), y(v)));
            labels.emplace_back(y(v), name + QLatin1Char(' ') + number(v, decimals));
            colours.push_back(colour);
        };
        limitLine(upper, report_colours::kControlLimit, QStringLiteral("UCL"));
        limitLine(centre, report_colours::kCentre, QStringLiteral("CL"));
        if (lower) limitLine(*lower, report_colours::kControlLimit, QStringLiteral("LCL"));
        lineLabels(plot, frame, std::move(labels), colours);
        p_.setPen(QPen(Qt::black, pt(0.6)));
        p_.setBrush(Qt::NoBrush);
        p_.drawRect(plot);
        p_.setFont(songFont(pt(6.5)));
        p_.setPen(Qt::black);
        label(QRectF(plot.left(), plot.bottom(), plot.width(), mm(5)), Qt::AlignRight | Qt::AlignVCenter,
              QStringLiteral("%1 点，按生产顺序").arg(values.size()));
    }

    // Draws bars over a horizontal range a little wider than the bins. The vertical axis starts at
    // zero, so the height of a bar is in proportion to its count.
    void histogramChart(const QRectF& frame, const Histogram& h, double limit, const QString& title) {
        chartTitle(frame, title);
        const QRectF plot = plotArea(frame);
        // Without bins only the title is left, and the edge and scale arithmetic below is not
        // reached.
        if (h.counts.empty()) return;
        // Bin i runs from edge(i) to edge(i + 1), so the edge numbered by the bin count is the
        // upper end of the last bin.
        const double top = h.edge(h.counts.size());
        // A little room either side, so a limit on the outer edge is not hidden by the frame.
        const double pad = (top - h.lo) * 0.04, from = h.lo - pad, to = top + pad;
        // Starts at 1, so the axis has some height even if all bins are empty.
        std::size_t most = 1;
        for (const std::size_t n : h.counts) most = std::max(most, n);
        const ValueAxis counts = roundAxis(0.0, static_cast<double>(most));
        // Counts are whole, so the step is rounded and held to at least 1: a step of 0.2 would
        // round to 0, and valueTicks() would then never reach the top.
        const ValueAxis countAxis{0.0, std::max(counts.hi, 1.0), std::max(std::round(counts.step), 1.0)};
        const auto x = [&](double v) { return plot.left() + (v - from) / (to - from) * plot.width(); };
        const auto y = [&](double n) { return plot.bottom() - n / countAxis.hi * plot.height(); };
        valueTicks(plot, countAxis, y);
        // The thin white outline separates neighbouring bars, which share an edge.
        p_.setPen(QPen(Qt::white, pt(0.4)));
        p_.setBrush(rgb(report_colours::kBars));
        for (std::size_t i = 0; i < h.counts.size(); ++i) {
            if (h.counts[i] == 0) continue;
            p_.drawRect(QRectF(QPointF(x(h.edge(i)), y(static_cast<double>(h.counts[i]))), QPointF(x(h.edge(i + 1)), y(0))));
        }
        // The bars are done; with their brush still set, the frame below would fill the whole
        // plot.
        p_.setBrush(Qt::NoBrush);
        // A limit that is zero, negative or not finite has no place on the axis, so no lines are
        // drawn for it.
        if (std::isfinite(limit) && limit > 0.0) {
            p_.setPen(QPen(rgb(report_colours::kSpecLimit), pt(1.2)));
            for (const double v : {-limit, limit}) p_.drawLine(QPointF(x(v), plot.top()), QPointF(x(v), plot.bottom()));
        }
        p_.setPen(QPen(Qt::black, pt(0.6)));
        p_.drawRect(plot);
        // Used only to choose round tick values. The bars and lines keep the range from..to, and
        // ticks that the rounding puts outside it are skipped below.
        const ValueAxis values = roundAxis(from, to);
        p_.setFont(songFont(pt(6.5)));
        const QFontMetricsF metrics(p_.font());
        std::optional<double> lastRight;
        for (double v = values.lo; v <= values.hi + values.step * 1e-6; v += values.step) {
            if (v < from - 1e-9 || v > to + 1e-9) continue;
            const QString words = text(tickText(v, values.step));
            const double w = metrics.horizontalAdvance(words);
            // Compares the real widths of the words: a label must start at least 1 mm after the
            // last one drawn ends. The first in range has nothing before it and is drawn.
            if (lastRight && x(v) - w / 2 < *lastRight + mm(1)) continue;  // too close to the last label
            label(QRectF(x(v) - mm(8), plot.bottom(), mm(16), mm(5)), Qt::AlignCenter, words);
            lastRight = x(v) + w / 2;
        }
    }

    void unitsTable(const ReportGroup& g) {
        // Keeps the heading together with the table's header and two rows: a 10-point line takes
        // 16 points, and a table row takes 13.
        ensure(pt(16) + pt(13) * 3);
        line(QStringLiteral("各件结果（%1 件，按生产顺序；判定与结果取该件最后一个读数）").arg(g.units.size()), 10, true);
        std::size_t anonymous = 0;
        for (const UnitResult& u : g.units) anonymous += u.anonymous;
        if (anonymous > 0)
            line(QStringLiteral("其中 %1 件没有序列号（标“匿名”）：同一通道两次清屏之间（或运行开始、结束）的读数算作一件，"
                                "按通道和先后命名，如“通道3 #2”。")
                     .arg(anonymous),
                 8.5, false);
        const int d = reportDecimals(g.mode);
        Table t;
        t.headers = {QStringLiteral("序列号"), QStringLiteral("通道"), QStringLiteral("读数"), QStringLiteral("不合格"),
                     QStringLiteral("首个读数"), QStringLiteral("最后读数"), QStringLiteral("最小"),
                     QStringLiteral("最大"), QStringLiteral("均值"), QStringLiteral("结果"), QStringLiteral("判定")};
        t.shares = {2.3, 0.7, 0.7, 0.8, 2.0, 2.0, 0.8, 0.8, 0.9, 1.0, 0.8};
        for (const UnitResult& u : g.units) {
            QStringList channels;
            // One unit may have been read on more than one channel; the numbers are joined in a
            // single cell, such as 1,3.
            for (const int k : u.channels) channels << QString::number(k);
            // Whatever is not Pass is printed as FAIL in red, so a further verdict value would
            // show up as a failure.
            const bool pass = u.verdict == Verdict::Pass;
            // The smallest and largest readings use the report's plain decimals, the mean two more
            // and the result three more, like the means in the capability table.
            t.rows.push_back({u.anonymous ? text(u.serial) + QStringLiteral(" 匿名") : text(u.serial),
                              channels.join(QLatin1Char(',')), QString::number(u.readings), QString::number(u.fail),
                              timeText(u.first), timeText(u.last), number(u.min, d), number(u.max, d),
                              number(u.mean, d + 2), number(u.result, d + 3),
                              pass ? QStringLiteral("PASS") : QStringLiteral("FAIL")});
            // Added once for each row, because table() looks the ink up by the row's index.
            t.rowInk.push_back(pass ? QColor(Qt::black) : QColor(0xC0, 0x00, 0x00));
        }
        table(t, ReportArea::Kind::UnitsTable);
    }

    const ShiftReport& r_;
    QPdfWriter& writer_;
    ReportPdfResult& out_;
    QPainter p_;
    int page_ = 0;
    // Index of the group being drawn, or -1 until the first one starts.
    int group_ = -1;
    // In device pixels from the sheet's top left corner. y_ is the top of the next block; bottom_
    // is the limit that ensure() and table() test against.
    double width_ = 0, height_ = 0, left_ = 0, right_ = 0, y_ = 0, bottom_ = 0;
};

}  // namespace

// Sets up the page, lets paint draw on it and then writes the file. The gauge reports use it too.
// The document is built in memory first, so output is not touched when painting cannot start.
// paint is called once and must end its painter before returning.
ReportPdfResult writeA4Pdf(const QString& title, const std::string& output,
                           const std::function<bool(QPdfWriter&, ReportPdfResult&)>& paint) {
    ReportPdfResult result;
    QByteArray bytes;
    {
        // This block destroys the writer and then the buffer before bytes is read below, so the
        // data is complete by then.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        // With no margins the writer's width and height are those of the full sheet. The painters
        // add their own 15 mm, and the recorded fractions refer to the whole page.
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        // Set before painting, because the painters read the page size in pixels when they start.
        writer.setResolution(kDpi);
        writer.setCreator(QStringLiteral("clocktest"));
        writer.setTitle(title);
        if (!paint(writer, result)) {
            result.error = "the PDF could not be started";
            return result;
        }
    }
    // Fills in ok and error on the same result that paint has filled with the page count and, for
    // the shift report, the recorded rectangles.
    result.ok = writeFileAtomically(output, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                    &result.error);
    return result;
}

ReportPdfResult writeReportPdf(const ShiftReport& report, const std::string& output) {
    // Refused before any painting, so a failed report leaves output as it was. The fallback text
    // makes sure the caller gets a reason.
    if (!report.ok) {
        ReportPdfResult refused;
        refused.error = report.error.empty() ? "no report to write" : report.error;
        return refused;
    }
    return writeA4Pdf(QStringLiteral("石英钟测试 班次报告"), output, [&](QPdfWriter& writer, ReportPdfResult& result) {
        Renderer renderer(report, writer, result);
        return renderer.run();
    });
}

}  // namespace clocktest
