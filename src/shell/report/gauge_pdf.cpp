// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/report/gauge_pdf.h"

#include <QDateTime>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <algorithm>
#include <cmath>
#include <functional>

#include "core/display/channel_stats.h"
#include "core/display/trend_data.h"
#include "shell/display/look.h"

namespace clocktest {

namespace {

// The shift report's page geometry and sizes.
constexpr int kDpi = 300;
// An inch is 25.4 mm, so mm(15) is 15 · 300 / 25.4 ≈ 177.2 device pixels. The fraction is kept,
// while pt() rounds.
double mm(double v) { return v * kDpi / 25.4; }
// Rounds to a whole pixel: pt(13) is 54.17 and gives 54, pt(0.4) is 1.67 and gives 2. Sizes under
// 0.12 point would round to 0, which Qt takes as a one-pixel cosmetic pen.
int pt(double points) { return static_cast<int>(std::lround(points * kDpi / 72.0)); }
// Takes 0xRRGGBB. The shift binds tighter than the mask, so each channel is moved down first and
// then cut to eight bits; bits above the lowest 24 are dropped.
QColor rgb(unsigned v) {
    return QColor(static_cast<int>(v >> 16 & 0xFF), static_cast<int>(v >> 8 & 0xFF), static_cast<int>(v & 0xFF));
}
QString text(std::string_view s) { return fromUtf8(s); }
QString number(double v, int decimals) { return text(fixedText(v, decimals)); }
// An empty value prints as a dash, so a figure that could not be computed is not mistaken for
// zero. Passing *v picks the plain double overload, so this does not call itself.
QString number(std::optional<double> v, int decimals) { return v ? number(*v, decimals) : QStringLiteral("—"); }
// Cuts by position: ten characters of date, then eight of time from position 11, leaving out the
// separator and whatever follows the seconds. It depends on the fixed-width layout of
// isoLocalTime(), because substr() throws when its start lies past the end.
QString timeText(const WallTime& t) {
    const std::string iso = isoLocalTime(t.utcMs, t.utcOffsetMin);
    return text(iso.substr(0, 10) + " " + iso.substr(11, 8));
}
// Uses the time zone of the computer making the report, whereas timeText() uses the offset stored
// with the reading. The two can therefore differ for the same instant.
QString machineTime(std::int64_t utcMs) {
    return QDateTime::fromMSecsSinceEpoch(utcMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}
// A kind other than TimeRange or Session is worded as the latest run, so a new kind needs its own
// branch here. Channel 0 means no channel filter and adds nothing.
QString scopeText(const ExportSelection& sel) {
    QString s = sel.kind == ExportSelection::Kind::TimeRange
                    ? QStringLiteral("时间范围：%1 至 %2").arg(machineTime(sel.fromUtcMs), machineTime(sel.toUtcMs))
                : sel.kind == ExportSelection::Kind::Session ? QStringLiteral("第 %1 次运行").arg(sel.session)
                                                             : QStringLiteral("最近一次运行");
    if (sel.channel != 0) s += QStringLiteral("；仅通道%1").arg(sel.channel);
    return s;
}

// Study values carry two more decimals than the display: a repeatability of hundredths
// is the point of valuing at full resolution.
int studyDecimals(MeasureMode mode) { return mode == MeasureMode::SecondsPerDay ? 3 : 2; }

// Lays out a page from top to bottom around the cursor y_. Each drawing method asks ensure() for
// the height it needs, draws at y_ and then moves y_ down, so the order of calls is the order on
// paper. begin() must succeed before anything is drawn, since it sets the margins and the first
// page's cursor.
class Painter {
public:
    // Keeps references to the writer and the result, so both have to outlive the painter. Title
    // and scope are copied because each new page prints them again.
    Painter(QPdfWriter& writer, ReportPdfResult& out, QString title, QString scope)
        : writer_(writer), out_(out), title_(std::move(title)), scope_(std::move(scope)) {}

    // The painter has to be active before startPage() draws the header. writeA4Pdf() sets the
    // writer's own margins to zero, so its width is the whole sheet and the 15 mm margins are
    // applied here. On failure no page has been counted.
    bool begin() {
        if (!p_.begin(&writer_)) return false;
        width_ = writer_.width();
        height_ = writer_.height();
        left_ = mm(15);
        right_ = width_ - mm(15);
        startPage();
        return true;
    }
    void end() { p_.end(); }

    // Takes one row of 1.6 times the type size, without wrapping: 8.5 points need pt(13.6), which
    // is 57 pixels.
    void line(const QString& words, double points, bool bold, const QColor& ink = Qt::black) {
        // Must come before the pen and font are set, because a page break draws the header and
        // leaves its own pen and font behind.
        ensure(pt(points * 1.6));
        p_.setPen(ink);
        p_.setFont(songFont(pt(points), bold));
        p_.drawText(QRectF(left_, y_, right_ - left_, pt(points * 1.6)), Qt::AlignLeft | Qt::AlignVCenter, words);
        y_ += pt(points * 1.6);
    }
    // Moves the cursor without a page check; the next line(), table() or runChart() makes that
    // check before it draws.
    void space(double millimetres) { y_ += mm(millimetres); }

    struct Table {
        QStringList headers;
        // Relative widths that need not add up to 1, though their sum must be above zero. With
        // 1.4, 1.2 and 4.0 the first column gets 1.4 / 6.6, about 21% of the text width.
        std::vector<double> shares;
        std::vector<QStringList> rows;
    };
    // Draws the table in pieces, one per page. Each pass prints the header, the rows that still
    // fit, and a frame around just that piece, and next carries the position in the rows over to
    // the following pass.
    void table(const Table& t) {
        const double rowH = pt(13);
        double total = 0;
        for (const double s : t.shares) total += s;
        // Holds the column borders, one more than there are columns: column c runs from xs[c] to
        // xs[c + 1].
        std::vector<double> xs{left_};
        for (const double s : t.shares) xs.push_back(xs.back() + (right_ - left_) * s / total);
        std::size_t next = 0;
        // The test comes last so that a table without rows still prints its header.
        do {
            // Room for the header and one row keeps a header from standing alone at the foot of a
            // page. It also means each pass places at least one waiting row, which is what ends
            // the loop.
            ensure(rowH * 2);
            // Read after ensure(), which may have moved the cursor to a new page.
            const double top = y_;
            const auto drawRow = [&](const QStringList& cells, bool header) {
                if (header) p_.fillRect(QRectF(left_, y_, right_ - left_, rowH), QColor(0xE6, 0xEE, 0xEE));
                p_.setFont(songFont(pt(8), header));
                p_.setPen(Qt::black);
                // A row with fewer cells than columns leaves the rest blank; cells beyond the last
                // column are not drawn.
                for (int c = 0; c < cells.size() && c + 1 < static_cast<int>(xs.size()); ++c) {
                    const auto i = static_cast<std::size_t>(c);
                    p_.drawText(QRectF(xs[i] + mm(1), y_, xs[i + 1] - xs[i] - mm(2), rowH),
                                (c == 0 || header ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter, cells[c]);
                }
                y_ += rowH;
                p_.setPen(QPen(QColor(0x90, 0x90, 0x90), pt(0.4)));
                p_.drawLine(QPointF(left_, y_), QPointF(right_, y_));
            };
            drawRow(t.headers, true);
            while (next < t.rows.size() && y_ + rowH <= bottom_) drawRow(t.rows[next++], false);
            p_.setPen(QPen(Qt::black, pt(0.6)));
            // Without this a leftover brush would fill the frame and cover the rows already drawn.
            p_.setBrush(Qt::NoBrush);
            p_.drawRect(QRectF(left_, top, right_ - left_, y_ - top));
            p_.setPen(QPen(QColor(0x90, 0x90, 0x90), pt(0.4)));
            // Drawn after the rows because only then is the lower end y_ known. The loop skips the
            // first and last border, which the frame has drawn.
            for (std::size_t c = 1; c + 1 < xs.size(); ++c) p_.drawLine(QPointF(xs[c], top), QPointF(xs[c], y_));
            y_ += mm(3);
        } while (next < t.rows.size());
    }

    // Values in order, with horizontal lines (value, colour, label).
    struct Level {
        double value;
        // Packed as 0xRRGGBB, the form rgb() takes apart.
        unsigned colour;
        QString label;
    };
    // Draws the values at equal spacing in the order given, then the level lines over them. The
    // chart has a fixed height and is moved whole to the next page when it does not fit.
    void runChart(const std::vector<double>& values, const std::vector<Level>& levels, const QString& title,
                  int decimals) {
        const double height = mm(70);
        ensure(height + mm(4));
        const QRectF frame(left_, y_, right_ - left_, height);
        p_.setPen(Qt::black);
        p_.setFont(songFont(pt(7.5)));
        p_.drawText(QRectF(frame.left() + mm(13), frame.top(), frame.width(), pt(10)), Qt::AlignLeft | Qt::AlignVCenter,
                    title);
        // Leaves 13 mm on the left for tick labels, 11 points above for the title and 5 mm below
        // for the point count.
        const QRectF plot = frame.adjusted(mm(13), pt(11), -mm(2), -mm(5));
        // Without values the range starts at 0, and the levels below then widen it.
        double lo = values.empty() ? 0.0 : values.front(), hi = lo;
        for (const double v : values) lo = std::min(lo, v), hi = std::max(hi, v);
        // The levels count towards the range too, so their lines fall inside the plot. With values
        // from 0.1 to 0.3 and a level at 0.5, the range passed on is 0.1 to 0.5.
        for (const Level& l : levels) lo = std::min(lo, l.value), hi = std::max(hi, l.value);
        const ValueAxis axis = roundAxis(lo, hi);
        // Device y grows downwards, so axis.lo lands on the bottom edge and axis.hi on the top.
        // The division needs axis.hi above axis.lo.
        const auto y = [&](double v) { return plot.bottom() - (v - axis.lo) / (axis.hi - axis.lo) * plot.height(); };
        // Puts each point in the middle of its slot: four values in a plot 400 pixels wide sit at
        // 50, 150, 250 and 350. It is not called when there are no values, so the division by
        // their number is never by zero.
        const auto x = [&](std::size_t i) {
            return plot.left() + (static_cast<double>(i) + 0.5) * plot.width() / static_cast<double>(values.size());
        };
        p_.setFont(songFont(pt(6.5)));
        // The sum of steps drifts in floating point: 0.1 added three times gives slightly more
        // than 0.3. The small allowance keeps the top tick from being lost.
        for (double v = axis.lo; v <= axis.hi + axis.step * 1e-6; v += axis.step) {
            p_.setPen(QPen(QColor(0xDD, 0xDD, 0xDD), pt(0.3)));
            p_.drawLine(QPointF(plot.left(), y(v)), QPointF(plot.right(), y(v)));
            p_.setPen(Qt::black);
            p_.drawText(QRectF(plot.left() - mm(13), y(v) - pt(5), mm(12), pt(10)), Qt::AlignRight | Qt::AlignVCenter,
                        text(tickText(v, axis.step)));
        }
        // The clip would also cut off the text outside the plot, so it is held between this save()
        // and the restore() below.
        p_.save();
        p_.setClipRect(plot);
        p_.setPen(QPen(rgb(report_colours::kSeries), pt(0.7)));
        QPainterPath path;
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i == 0) path.moveTo(x(i), y(values[i]));
            else path.lineTo(x(i), y(values[i]));
        }
        // Drawn before the brush is set for the dots, because a brush would fill the area enclosed
        // by the line.
        p_.drawPath(path);
        // Dots are pt(1) in radius, 8 pixels across. At 200 values the slots are a little under 10
        // pixels wide, so with many more the dots would merge into a band.
        if (values.size() <= 200) {
            p_.setBrush(rgb(report_colours::kSeries));
            for (std::size_t i = 0; i < values.size(); ++i) p_.drawEllipse(QPointF(x(i), y(values[i])), pt(1), pt(1));
        }
        p_.restore();
        for (const Level& l : levels) {
            p_.setPen(QPen(rgb(l.colour), pt(0.9)));
            p_.drawLine(QPointF(plot.left(), y(l.value)), QPointF(plot.right(), y(l.value)));
            p_.setFont(songFont(pt(6.5)));
            // The label's box ends about one point above its line, at the right edge of the plot,
            // so the line does not strike through the words.
            p_.drawText(QRectF(plot.right() - mm(60), y(l.value) - pt(9), mm(59), pt(8)),
                        Qt::AlignRight | Qt::AlignBottom, l.label + QLatin1Char(' ') + number(l.value, decimals));
        }
        p_.setPen(QPen(Qt::black, pt(0.6)));
        p_.setBrush(Qt::NoBrush);
        p_.drawRect(plot);
        p_.drawText(QRectF(plot.left(), plot.bottom(), plot.width(), mm(5)), Qt::AlignRight | Qt::AlignVCenter,
                    QStringLiteral("%1 点，按记录顺序").arg(values.size()));
        y_ += height + mm(4);
    }

private:
    // Prints title, page number, scope and a rule, then resets the cursor to about 28 mm from the
    // top and the lower limit to 14 mm above the sheet's edge. Callers must set their own pen and
    // font afterwards.
    void startPage() {
        ++page_;
        // Updated on each page, so the result holds the right count whenever painting stops.
        out_.pages = page_;
        double y = mm(12);
        p_.setPen(Qt::black);
        p_.setFont(songFont(pt(15), true));
        p_.drawText(QRectF(left_, y, right_ - left_, pt(20)), Qt::AlignLeft | Qt::AlignVCenter, title_);
        p_.setFont(songFont(pt(8.5)));
        p_.drawText(QRectF(left_, y, right_ - left_, pt(20)), Qt::AlignRight | Qt::AlignVCenter,
                    QStringLiteral("第 %1 页").arg(page_));
        y += pt(22);
        p_.drawText(QRectF(left_, y, right_ - left_, pt(12)), Qt::AlignLeft | Qt::AlignVCenter, scope_);
        y += pt(14);
        p_.setPen(QPen(Qt::black, pt(0.8)));
        p_.drawLine(QPointF(left_, y), QPointF(right_, y));
        y_ = y + mm(3);
        bottom_ = height_ - mm(14);
    }
    // Breaks the page at most once and does not split anything, so a block taller than a page
    // would still run past bottom_. A block that ends exactly on bottom_ stays on the page.
    void ensure(double height) {
        if (y_ + height > bottom_) {
            writer_.newPage();
            startPage();
        }
    }

    QPdfWriter& writer_;
    ReportPdfResult& out_;
    QString title_, scope_;
    QPainter p_;
    int page_ = 0;
    // Device pixels measured from the sheet's top left corner. y_ is where the next block starts,
    // and bottom_ is the lowest point a block may reach.
    double width_ = 0, height_ = 0, left_ = 0, right_ = 0, y_ = 0, bottom_ = 0;
};

// Paints with paint() on the reports' A4 page.
ReportPdfResult writePdf(const QString& title, const QString& scope, const std::string& output,
                         const std::function<void(Painter&)>& paint) {
    // A false return makes writeA4Pdf() report an error and write no file. The callback finishes
    // before writeA4Pdf() returns, so capturing by reference is sound here.
    return writeA4Pdf(title, output, [&](QPdfWriter& writer, ReportPdfResult& result) {
        Painter painter(writer, result, title, scope);
        if (!painter.begin()) return false;
        paint(painter);
        painter.end();
        return true;
    });
}

// Only words the band that the study has already chosen. The limits of 10% and 30% are repeated as
// text, so they have to be kept in step with the rule that picks the band.
QString bandText(GrrBand band) {
    switch (band) {
    case GrrBand::Acceptable: return QStringLiteral("可接受（%GRR 小于 10%）");
    case GrrBand::Conditional: return QStringLiteral("有条件接受（%GRR 在 10% 到 30% 之间）");
    case GrrBand::NotAcceptable: return QStringLiteral("不可接受（%GRR 大于 30%）");
    }
    return {};
}

// The three TooFew kinds concern the whole design and use only have and want; the other two also
// name the unit and channel. Two trials where three are wanted on channel 4 read “在通道4：2 次，应为 3
// 次”.
QString gapText(const GrrGap& g) {
    switch (g.kind) {
    case GrrGap::Kind::TooFewUnits: return QStringLiteral("只测了 %1 件，至少要 %2 件").arg(g.have).arg(g.want);
    case GrrGap::Kind::TooFewChannels: return QStringLiteral("只用了 %1 个通道，至少要 %2 个").arg(g.have).arg(g.want);
    case GrrGap::Kind::TooFewTrials:
        return QStringLiteral("每件在每个通道上只放了 %1 次，至少要 %2 次").arg(g.have).arg(g.want);
    case GrrGap::Kind::MissingTrials:
        return QStringLiteral("%1 在通道%2：%3 次，应为 %4 次").arg(text(g.unit)).arg(g.channel).arg(g.have).arg(g.want);
    case GrrGap::Kind::ExtraTrials:
        return QStringLiteral("%1 在通道%2：%3 次，多于其他的 %4 次").arg(text(g.unit)).arg(g.channel).arg(g.have).arg(g.want);
    }
    return {};
}

}  // namespace

ReportPdfResult writeType1Pdf(const Type1Report& r, const std::string& output) {
    // A failed report is refused before a writer exists, so nothing is written to output. The
    // report's own error is passed on when it has one.
    if (!r.ok) {
        ReportPdfResult refused;
        refused.error = r.error.empty() ? "no study to write" : r.error;
        return refused;
    }
    const Type1Study& s = r.study;
    // The tolerance is printed with d decimals and the measured figures with d + 1: in seconds per
    // day that is three and four.
    const int d = studyDecimals(r.mode);
    const QString unit = text(modeUnit(r.mode));
    return writePdf(QStringLiteral("石英钟测试 · 1 型量具研究"), scopeText(r.selection), output, [&](Painter& p) {
        p.line(QStringLiteral("参考钟 %1，通道%2，档位 %3").arg(text(r.serial)).arg(r.channel).arg(text(modeCaption(r.mode))),
               12, true);
        QString ref = QStringLiteral("参考值 %1 %2（不确定度 %3）").arg(number(s.reference, d + 1), unit,
                                                                     number(r.reference.uncertaintyIn(r.mode), d + 1));
        if (r.reference.due) ref += QStringLiteral("，校准有效期至 %1").arg(text(civilDateText(*r.reference.due)));
        p.line(ref, 8.5, false);
        if (r.referenceOverdue)
            p.line(QStringLiteral("注意：参考钟已过校准有效期，本研究的偏倚结论不可靠。"), 9, true, QColor(0xC0, 0, 0));
        // An empty limitText means the tolerance did not come from a limit, and the line then says
        // it was given by hand.
        p.line(QStringLiteral("公差宽度 T = %1 %2%3")
                   .arg(number(s.tolerance, d))
                   .arg(unit)
                   .arg(r.limitText.empty() ? QStringLiteral("（人工给定）")
                                            : QStringLiteral("（上下限 ±%1）").arg(text(r.limitText))),
               8.5, false);
        p.space(1);
        Painter::Table t;
        t.headers = {QStringLiteral("项目"), QStringLiteral("数值"), QStringLiteral("说明")};
        t.shares = {1.4, 1.2, 4.0};
        // The formulas in the third column are text beside figures computed in the study, so a
        // change to one needs a change to the other. By these formulas T = 1, s = 0.02 and a bias
        // of 0.01 give Cg = 0.2 / 0.12 = 1.67 and Cgk = 0.09 / 0.06 = 1.50.
        t.rows = {
            {QStringLiteral("n"), QString::number(s.n), QStringLiteral("读数个数（至少 %1 个）").arg(kType1MinReadings)},
            {QStringLiteral("均值 (%1)").arg(unit), number(s.mean, d + 1), QStringLiteral("按帧的计数值，不取显示的舍入值")},
            {QStringLiteral("s (%1)").arg(unit), number(s.s, d + 1), QStringLiteral("样本标准差（n − 1）")},
            {QStringLiteral("偏倚 (%1)").arg(unit), number(s.bias, d + 1), QStringLiteral("均值 − 参考值")},
            {QStringLiteral("t"), number(s.t, 3), QStringLiteral("偏倚 / (s / √n)，自由度 n − 1")},
            {QStringLiteral("p"), number(s.p, 4),
             s.biasSignificant() ? QStringLiteral("偏倚显著（p < 0.05）") : QStringLiteral("偏倚不显著")},
            {QStringLiteral("Cg"), number(s.cg, 2), QStringLiteral("0.2·T / 6s")},
            {QStringLiteral("Cgk"), number(s.cgk, 2), QStringLiteral("(0.1·T − |偏倚|) / 3s")},
        };
        p.table(t);
        // Tested before capable(), so too few readings give no verdict even when Cg and Cgk look
        // good.
        if (!s.enoughReadings)
            p.line(QStringLiteral("读数不足 %1 个：不能据此判定测量能力。").arg(kType1MinReadings), 10, true,
                   QColor(0xC0, 0, 0));
        else if (s.capable())
            p.line(QStringLiteral("结论：Cg 与 Cgk 都不小于 1.33，该通道测量能力足够。"), 10, true);
        else
            p.line(QStringLiteral("结论：Cg 或 Cgk 小于 1.33，该通道测量能力不足。"), 10, true, QColor(0xC0, 0, 0));
        p.space(2);
        std::vector<double> values;
        for (const StudyReading& x : r.readings) values.push_back(x.value);
        std::vector<Painter::Level> levels{{s.reference, report_colours::kCentre, QStringLiteral("参考值")}};
        // A tolerance of zero would put both lines on top of the reference. With a reference of
        // 0.5 and T = 2 they lie at 0.7 and 0.3.
        if (s.tolerance > 0.0) {
            levels.push_back({s.reference + 0.1 * s.tolerance, report_colours::kSpecLimit, QStringLiteral("参考值 + 0.1T")});
            levels.push_back({s.reference - 0.1 * s.tolerance, report_colours::kSpecLimit, QStringLiteral("参考值 − 0.1T")});
        }
        levels.push_back({s.mean, report_colours::kControlLimit, QStringLiteral("均值")});
        p.runChart(values, levels, QStringLiteral("运行图 (%1)").arg(unit), d + 1);
        p.line(QStringLiteral("所用读数"), 10, true);
        Painter::Table data;
        data.headers = {QStringLiteral("时间"), QStringLiteral("运行"), QStringLiteral("序号"), QStringLiteral("显示"),
                        QStringLiteral("数值 (%1)").arg(unit)};
        data.shares = {2.2, 0.8, 0.8, 1.0, 1.4};
        // Walks the same list as the chart above, so the nth row is the nth point.
        for (const StudyReading& x : r.readings)
            data.rows.push_back({timeText(x.time), QString::number(x.session), QString::number(x.seq), text(x.text),
                                 number(x.value, d + 1)});
        p.table(data);
    });
}

ReportPdfResult writeGrrPdf(const GrrReport& r, const std::string& output) {
    if (!r.ok) {
        ReportPdfResult refused;
        refused.error = r.error.empty() ? "no study to write" : r.error;
        return refused;
    }
    const GrrStudy& s = r.study;
    const int d = studyDecimals(r.mode);
    const QString unit = text(modeUnit(r.mode));
    return writePdf(QStringLiteral("石英钟测试 · 量具重复性与再现性（方差分析法）"), scopeText(r.selection), output,
                    [&](Painter& p) {
        p.line(QStringLiteral("%1 件 × %2 个通道 × %3 次，档位 %4")
                   .arg(s.units.size())
                   .arg(s.channels.size())
                   .arg(s.trials)
                   .arg(text(modeCaption(r.mode))),
               12, true);
        p.line(QStringLiteral("每次的值取该次放置的最后一个读数（按帧的计数值）。公差宽度 T = %1")
                   .arg(s.tolerance > 0.0 ? number(s.tolerance, d) + QLatin1Char(' ') + unit : QStringLiteral("—")),
               8.5, false);
        // An incomplete design prints what is missing instead of figures. The trials are listed
        // below in either case, so the reader can see what was measured.
        if (!s.computed) {
            p.line(QStringLiteral("试验设计不完整，不计算结果。还缺："), 10, true, QColor(0xC0, 0, 0));
            for (const GrrGap& g : s.gaps) p.line(QStringLiteral("· ") + gapText(g), 8.5, false);
        } else {
            const AnovaTable& a = s.anova;
            Painter::Table anova;
            anova.headers = {QStringLiteral("来源"), QStringLiteral("自由度"), QStringLiteral("平方和"),
                             QStringLiteral("均方"), QStringLiteral("F"), QStringLiteral("p")};
            anova.shares = {2.2, 0.8, 1.3, 1.3, 1.0, 1.0};
            const auto row = [&](const QString& name, const AnovaRow& x) {
                anova.rows.push_back({name, QString::number(x.df), number(x.ss, 6), number(x.ms, 6), number(x.f, 3),
                                      number(x.p, 4)});
            };
            row(QStringLiteral("件"), a.unit);
            row(QStringLiteral("通道"), a.channel);
            row(QStringLiteral("件 × 通道"), a.interaction);
            row(QStringLiteral("重复性"), a.repeatability);
            // The interaction keeps its own row above even when pooled, and the pooled
            // repeatability is added to it.
            if (a.pooled) row(QStringLiteral("重复性（合并交互作用）"), a.pooledRepeatability);
            row(QStringLiteral("合计"), a.total);
            p.table(anova);
            p.line(a.pooled ? QStringLiteral("交互作用 p > 0.25，已并入重复性。")
                            : QStringLiteral("交互作用 p ≤ 0.25，单独列出。"),
                   8.5, false);
            p.space(1);
            Painter::Table comp;
            comp.headers = {QStringLiteral("分量"), QStringLiteral("标准差 (%1)").arg(unit), QStringLiteral("贡献率 %"),
                            QStringLiteral("占总变差 %"), QStringLiteral("占公差 %")};
            comp.shares = {2.6, 1.3, 1.1, 1.1, 1.1};
            // Takes both the standard deviation and the variance, because the contribution is
            // worked out from variances and the other two shares from standard deviations. An sd
            // of 3 with a total of 5 prints as 60.00 of the total; an sd of 0.05 with T = 1 prints
            // as 600 · 0.05 = 30.00, six sigma against the tolerance.
            const auto part = [&](const QString& name, double sd, double var) {
                // A zero total or tolerance gives an empty value, printed as a dash, instead of a
                // division by zero.
                comp.rows.push_back({name, number(sd, d + 2), number(s.pctContribution(var), 2),
                                     number(s.tv > 0 ? std::optional<double>(100.0 * sd / s.tv) : std::nullopt, 2),
                                     number(s.tolerance > 0 ? std::optional<double>(600.0 * sd / s.tolerance)
                                                            : std::nullopt,
                                            2)});
            };
            part(QStringLiteral("EV 重复性"), s.ev, s.varEv);
            part(QStringLiteral("AV 再现性（通道间）"), s.av, s.varAv);
            part(QStringLiteral("件 × 通道交互作用"), s.interaction, s.varInteraction);
            part(QStringLiteral("GRR"), s.grr, s.varGrr);
            part(QStringLiteral("PV 件间"), s.pv, s.varPv);
            part(QStringLiteral("TV 总变差"), s.tv, s.varTv);
            p.table(comp);
            // Only %1, %2 and %3 are replaced; the percent signs before GRR and after the numbers
            // are printed as they stand.
            p.line(QStringLiteral("%GRR（占总变差）%1%，%GRR（占公差）%2%，可区分类别数 ndc = %3")
                       .arg(number(s.pctGrrTv, 2), number(s.pctGrrTol, 2), number(s.ndc, 0)),
                   10, true);
            // The verdict is left out when the study gives no band. Only the acceptable band is
            // printed in black, so a conditional one is red as well.
            if (s.band)
                p.line(QStringLiteral("结论：%1").arg(bandText(*s.band)), 10, true,
                       *s.band == GrrBand::Acceptable ? QColor(Qt::black) : QColor(0xC0, 0, 0));
        }
        p.space(2);
        p.line(QStringLiteral("所用试验（%1 次）").arg(r.trials.size()), 10, true);
        Painter::Table data;
        data.headers = {QStringLiteral("序列号"), QStringLiteral("通道"), QStringLiteral("第几次"),
                        QStringLiteral("读数"), QStringLiteral("开始"), QStringLiteral("结束"),
                        QStringLiteral("数值 (%1)").arg(unit)};
        data.shares = {2.0, 0.7, 0.7, 0.7, 2.0, 2.0, 1.2};
        for (const GrrTrialRow& t : r.trials)
            data.rows.push_back({text(t.serial), QString::number(t.channel), QString::number(t.trial),
                                 QString::number(t.readings), timeText(t.first), timeText(t.last),
                                 number(t.value, d + 1)});
        p.table(data);
    });
}

}  // namespace clocktest
