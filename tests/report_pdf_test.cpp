// SPDX-License-Identifier: GPL-3.0-or-later
// The shift report of a session the simulator made in the real window: its PDF renders
// with the charts and tables where the renderer says they are (page images from
// pdftoppm), its numbers equal an independent computation from the CSV export, and
// clocktest-export writes the same report and the unit results.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <cmath>
#include <map>
#include <regex>
#include <set>

#include "core/display/channel_stats.h"
#include "core/report/shift_report.h"
#include "shell/app/side_panel.h"
#include "shell/report/report_pdf.h"
#include "support/app_rig.h"
#include "support/record_support.h"

using namespace clocktest;
using namespace clocktest::testing;

namespace {

// 2026-12-13T06:00:00+08:00, the start of a morning shift; each chunk of frames a second later.
struct ShiftClock : WallClock {
    std::int64_t utcMs = 1797112800000;
    WallTime now() const override { return {utcMs, 480}; }
};
using ReportRig = BasicAppRig<VirtualClock, ShiftClock>;

QByteArray run(const QString& program, const QStringList& args, int* exitCode = nullptr) {
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(60000)) << program.toStdString();
    if (exitCode) *exitCode = p.exitCode();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    return p.readAllStandardOutput();
}

template <typename Pred>
bool waitFor(Pred done, int ms = 60000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

void scan(ReportRig& rig, int channel, const QString& code) { scanInto(*rig.window, channel, code); }

// ---- the independent computation, from the CSV rows ----

struct Figures {
    std::uint64_t readings = 0, pass = 0, fail = 0;
    std::vector<double> values;
    double mean = 0, sd = 0, mr = 0, cp = 0, cpk = 0, pp = 0, ppk = 0;

    void compute(double limit) {
        long double sum = 0;
        for (const double v : values) sum += v;
        mean = static_cast<double>(sum / values.size());
        long double squares = 0, ranges = 0;
        for (const double v : values) squares += (v - mean) * (v - mean);
        for (std::size_t i = 1; i < values.size(); ++i) ranges += std::fabs(values[i] - values[i - 1]);
        sd = static_cast<double>(std::sqrt(squares / (values.size() - 1)));
        mr = static_cast<double>(ranges / (values.size() - 1));
        const double within = mr / 1.128, nearer = std::min(limit - mean, mean + limit);
        cp = 2 * limit / (6 * within);
        cpk = nearer / (3 * within);
        pp = 2 * limit / (6 * sd);
        ppk = nearer / (3 * sd);
    }
};

struct Unit {
    std::uint64_t readings = 0, fail = 0;
    double min = 1e300, max = -1e300, sum = 0;
    std::string lastVerdict, firstTime, lastTime;
    std::set<std::string> channels;
    double result = 0;  // the last frame at full resolution: count · 62.5/1024 ppm · 0.0864 s/day
    std::string lastChannel;
    std::size_t lastRow = 0;
};

struct Independent {
    // (mode, limit text) → channel ("0" for all) → figures; units per group by serial.
    std::map<std::pair<std::string, std::string>, std::map<std::string, Figures>> groups;
    std::map<std::pair<std::string, std::string>, std::map<std::string, Unit>> units;
    std::map<std::pair<std::string, std::string>, std::map<std::string, Figures>> unitFigures;

    explicit Independent(const std::string& csv) {
        auto rows = record_test::parseCsv(csv.substr(3));  // after the byte-order mark
        const auto& head = rows.at(0);
        const auto col = [&](const char* name) {
            return static_cast<std::size_t>(std::find(head.begin(), head.end(), name) - head.begin());
        };
        const std::size_t mode = col("mode"), limit = col("limit_text"), channel = col("channel"), value = col("value"),
                          verdict = col("verdict"), serial = col("unit_serial"), time = col("local_time"),
                          sign = col("sign_byte"), count = col("count");
        for (std::size_t i = 1; i < rows.size(); ++i) {
            const auto& r = rows[i];
            const auto key = std::make_pair(r[mode], r[limit]);
            const double v = std::stod(r[value]);
            const bool pass = r[verdict] == "PASS";
            for (const std::string& k : {r[channel], std::string("0")}) {
                Figures& f = groups[key][k];
                ++f.readings;
                ++(pass ? f.pass : f.fail);
                f.values.push_back(v);
            }
            if (r[serial].empty()) continue;
            Unit& u = units[key][r[serial]];
            if (u.readings++ == 0) u.firstTime = r[time];
            u.fail += !pass;
            u.min = std::min(u.min, v);
            u.max = std::max(u.max, v);
            u.sum += v;
            u.lastVerdict = r[verdict];
            u.lastTime = r[time];
            u.channels.insert(r[channel]);
            u.result = std::stoi(r[count]) * 62.5 / 1024.0 * 0.0864 * (r[sign] == "1" ? 1 : -1);
            u.lastChannel = r[channel];
            u.lastRow = i;
        }
        // Capability over the units' results in the order of their last readings.
        for (auto& [key, byName] : units) {
            std::vector<const Unit*> order;
            for (const auto& [name, u] : byName) order.push_back(&u);
            std::sort(order.begin(), order.end(), [](const Unit* a, const Unit* b) { return a->lastRow < b->lastRow; });
            for (const Unit* u : order)
                for (const std::string& k : {u->lastChannel, std::string("0")}) unitFigures[key][k].values.push_back(u->result);
            for (auto& [k, f] : unitFigures[key])
                if (f.values.size() >= 2) f.compute(std::stod(key.second));
        }
    }
};

// ---- page images ----

struct Pixels {
    QImage image;
    QRect rect;

    static bool near(QRgb p, unsigned colour, int tolerance = 70) {
        return std::abs(qRed(p) - static_cast<int>(colour >> 16 & 0xFF)) +
                   std::abs(qGreen(p) - static_cast<int>(colour >> 8 & 0xFF)) +
                   std::abs(qBlue(p) - static_cast<int>(colour & 0xFF)) <=
               tolerance;
    }
    int count(unsigned colour) const {
        int n = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x) n += near(image.pixel(x, y), colour);
        return n;
    }
    // Runs of neighbouring rows (or columns) in which at least `share` of the pixels
    // have the colour: lines drawn across the area.
    int lines(unsigned colour, double share, bool horizontal) const {
        const int outer = horizontal ? rect.height() : rect.width(), inner = horizontal ? rect.width() : rect.height();
        int groups = 0;
        bool inLine = false;
        for (int a = 0; a < outer; ++a) {
            int n = 0;
            for (int b = 0; b < inner; ++b) {
                const int x = rect.left() + (horizontal ? b : a), y = rect.top() + (horizontal ? a : b);
                n += near(image.pixel(x, y), colour);
            }
            const bool hit = n >= share * inner;
            groups += hit && !inLine;
            inLine = hit;
        }
        return groups;
    }
};

Pixels pixels(const QImage& page, const QRectF& fraction) {
    const QRect r(static_cast<int>(fraction.x() * page.width()), static_cast<int>(fraction.y() * page.height()),
                  static_cast<int>(fraction.width() * page.width()), static_cast<int>(fraction.height() * page.height()));
    return {page, r.intersected(page.rect())};
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while ((at = line.find_first_not_of(" \t\f", at)) != std::string::npos) {
        const std::size_t end = line.find_first_of(" \t\f", at);
        out.push_back(line.substr(at, end - at));
        at = end;
    }
    return out;
}

// The lines of text from the heading naming limitText to the next group's heading.
std::vector<std::vector<std::string>> groupLines(const std::string& text, const std::string& limitText) {
    std::vector<std::vector<std::string>> out;
    bool inside = false;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        if (line.find("上下限 ±") != std::string::npos) inside = line.find("上下限 ±" + limitText + " ") != std::string::npos;
        else if (inside) out.push_back(words(line));
        at = end + 1;
    }
    return out;
}

// One expected cell: a text shown as is, or a number shown with `digits` decimals.
struct Cell {
    std::string text;
    std::optional<double> value;
    int digits = 0;
    Cell(std::string t) : text(std::move(t)) {}  // NOLINT: rows read as lists of cells
    Cell(const char* t) : text(t) {}             // NOLINT
    Cell(double v, int d, std::string suffix = {}) : text(std::move(suffix)), value(v), digits(d) {}
};

// A row shown in the PDF equals the expected one: texts exactly, numbers with the expected
// decimals and within their rounding (a mean of tenths over 80 readings is often a tie,
// which two correct computations may round either way).
::testing::AssertionResult shownRow(const std::vector<std::vector<std::string>>& lines, const std::vector<Cell>& expected) {
    const auto describe = [&] {
        std::string out;
        for (const Cell& c : expected) out += (c.value ? fixedText(*c.value, c.digits + 3) + c.text : c.text) + " ";
        return out;
    };
    // The same first cell may start rows of several tables: any one of them may match.
    std::optional<::testing::AssertionResult> miss;
    for (const auto& line : lines) {
        if (line.empty() || line[0] != expected[0].text) continue;
        if (line.size() != expected.size()) {
            miss = ::testing::AssertionFailure() << "row " << ::testing::PrintToString(line) << " expected " << describe();
            continue;
        }
        bool all = true;
        for (std::size_t i = 1; i < line.size() && all; ++i) {
            const Cell& want = expected[i];
            const std::string& shown = line[i];
            bool ok = shown == want.text;
            if (want.value) {
                const std::size_t point = shown.find('.');
                const int digits = point == std::string::npos
                                       ? 0
                                       : static_cast<int>(shown.size() - point - 1 - want.text.size());
                ok = shown.ends_with(want.text) && digits == want.digits &&
                     std::fabs(std::stod(shown) - *want.value) <= 0.5 * std::pow(10.0, -want.digits) + 1e-9;
            }
            if (!ok) {
                miss = ::testing::AssertionFailure() << "cell " << i << " of " << ::testing::PrintToString(line)
                                                     << " expected " << describe();
                all = false;
            }
        }
        if (all) return ::testing::AssertionSuccess();
    }
    if (miss) return *miss;
    return ::testing::AssertionFailure() << "no row " << describe();
}

}  // namespace

TEST(ShiftReportPdf, ASimulatorSessionRendersWithChartsAndTablesAndItsNumbersMatchTheCsv) {
    // The simulated unit's five clocks, noisier than its defaults so S/D readings spread
    // over several tenths; channel 5 sits near the limit and fails now and then.
    const QByteArray stream = run(QStringLiteral(SIM_BINARY),
                                  {"--stdout", "--frames", "1200", "--rate", "max", "--seed", "20261213", "--ch",
                                   "1=3.2,noise=2", "--ch", "2=-1.5,noise=4", "--ch", "3=-7.8,noise=3", "--ch",
                                   "4=11.4,noise=2", "--ch", "5=-18.5,noise=2"});
    ASSERT_EQ(stream.size(), 1200 * 6);

    ReportRig rig;
    rig.start();
    for (int k = 1; k <= 5; ++k) scan(rig, k, QStringLiteral("QC2612-%1").arg(100 + k));
    const auto feed = [&](int fromFrame, int toFrame) {
        for (int f = fromFrame; f < toFrame; f += 10) {  // ten frames a chunk, a chunk a second
            rig.feed(stream.mid(f * 6, std::min(10, toFrame - f) * 6));
            rig.wall.utcMs += 1000;
        }
    };
    feed(0, 500);
    // Two units are replaced, and the limit is tightened for the rest of the shift: the
    // report must keep the two limits apart.
    scan(rig, 1, QStringLiteral("QC2612-201"));
    scan(rig, 4, QStringLiteral("QC2612-204"));
    feed(500, 800);
    rig.window->limitBox()->setText(QStringLiteral("1.5"));
    feed(800, 1200);
    ASSERT_TRUE(rig.messages.isEmpty()) << rig.messages.join(QLatin1Char('\n')).toStdString();

    const QString dir = rig.dir.path();
    const QString db = QString::fromStdString(rig.app->recordFile().string());
    QPushButton* button = rig.window->findChild<QPushButton*>(QStringLiteral("班次报告"));
    ASSERT_NE(button, nullptr);
    rig.reportAnswers << dir + QStringLiteral("/报告.pdf") << dir + QStringLiteral("/各件.csv");
    button->click();
    ASSERT_TRUE(waitFor([&] { return rig.messages.size() == 1; }));
    EXPECT_TRUE(rig.messages[0].contains(QStringLiteral("1200 个读数、7 件的班次报告"))) << rig.messages[0].toStdString();
    button->click();
    ASSERT_TRUE(waitFor([&] { return rig.messages.size() == 2; }));
    EXPECT_TRUE(rig.messages[1].contains(QStringLiteral("已把 7 件的结果"))) << rig.messages[1].toStdString();

    // The CSV export, and the independent figures from it.
    int code = -1;
    run(QStringLiteral(EXPORT_BINARY), {"--db", db, "--last", "--csv", dir + "/readings.csv"}, &code);
    ASSERT_EQ(code, 0);
    const Independent mine(record_test::readBytes((dir + "/readings.csv").toStdString()));
    ASSERT_EQ(mine.groups.size(), 2u);

    const ShiftReport report = buildShiftReport(rig.app->recordFile(), ExportSelection{});
    ASSERT_TRUE(report.ok) << report.error;
    ASSERT_EQ(report.groups.size(), 2u);
    EXPECT_EQ(report.groups[0].limitText, "1.7");
    EXPECT_EQ(report.groups[1].limitText, "1.5");

    // Text of the PDF: every summary row and every unit row, as the independent
    // computation formats them.
    run(QStringLiteral("pdftotext"), {"-layout", dir + "/报告.pdf", dir + "/报告.txt"}, &code);
    ASSERT_EQ(code, 0);
    const std::string pdfText = record_test::readBytes((dir + "/报告.txt").toStdString());
    std::size_t unitRows = 0;
    for (const ReportGroup& g : report.groups) {
        const auto key = std::make_pair(std::string("S/D"), g.limitText);
        const auto lines = groupLines(pdfText, g.limitText);
        ASSERT_FALSE(lines.empty()) << g.limitText;
        for (const ReportChannel& c : g.channels) {
            const Figures& f = mine.groups.at(key).at(std::to_string(c.channel));
            EXPECT_EQ(c.readings, f.readings);
            EXPECT_EQ(c.pass, f.pass);
            EXPECT_EQ(c.fail, f.fail);
            EXPECT_TRUE(shownRow(lines, {c.channel == 0 ? "全部通道" : "通道" + std::to_string(c.channel),
                                         std::to_string(f.readings),
                                         std::to_string(f.pass),
                                         std::to_string(f.fail),
                                         {100.0 * static_cast<double>(f.pass) / static_cast<double>(f.readings), 1, "%"}}));
            const Figures& u = mine.unitFigures.at(key).at(std::to_string(c.channel));
            ASSERT_EQ(c.unitResults.size(), u.values.size());
            if (u.values.size() < 2) {
                EXPECT_FALSE(c.capability.ppk || c.chart);
                continue;
            }
            EXPECT_NEAR(c.capability.mean, u.mean, 1e-9);
            EXPECT_NEAR(*c.capability.standardDeviation, u.sd, 1e-9);
            EXPECT_NEAR(*c.capability.meanMovingRange, u.mr, 1e-9);
            EXPECT_NEAR(*c.capability.cp, u.cp, 1e-9);
            EXPECT_NEAR(*c.capability.cpk, u.cpk, 1e-9);
            EXPECT_NEAR(*c.capability.pp, u.pp, 1e-9);
            EXPECT_NEAR(*c.capability.ppk, u.ppk, 1e-9);
            EXPECT_NEAR(c.chart->upper, u.mean + 2.66 * u.mr, 1e-9);
            EXPECT_NEAR(c.chart->movingRangeUpper, 3.267 * u.mr, 1e-9);
            const double n = static_cast<double>(u.values.size());
            const double lower = u.ppk - 1.96 * std::sqrt(1 / (9 * n) + u.ppk * u.ppk / (2 * (n - 1)));
            const std::vector<Cell> row{c.channel == 0 ? "全部通道" : "通道" + std::to_string(c.channel),
                                        std::to_string(u.values.size()),
                                        {u.mean, 4},
                                        {u.sd, 4},
                                        {u.pp, 2},
                                        {u.ppk, 2},
                                        {lower, 2},
                                        {u.mr / 1.128, 4},
                                        {u.cp, 2},
                                        {u.cpk, 2}};
            EXPECT_TRUE(shownRow(lines, row));
        }
        // Fewer than 25 units: the caution is printed.
        EXPECT_NE(pdfText.find("件数少于 25"), std::string::npos);
        ASSERT_EQ(g.units.size(), mine.units.at(key).size());
        for (const UnitResult& u : g.units) {
            const Unit& m = mine.units.at(key).at(u.serial);
            EXPECT_EQ(u.readings, m.readings);
            EXPECT_EQ(u.fail, m.fail);
            EXPECT_DOUBLE_EQ(u.min, m.min);
            EXPECT_DOUBLE_EQ(u.max, m.max);
            EXPECT_NEAR(u.mean, m.sum / static_cast<double>(m.readings), 1e-12);
            EXPECT_EQ(std::string(verdictLabel(u.verdict)), m.lastVerdict);
            std::string channels;
            for (const std::string& k : m.channels) channels += (channels.empty() ? "" : ",") + k;
            const auto date = [](const std::string& iso) { return iso.substr(0, 10); };
            const auto clock = [](const std::string& iso) { return iso.substr(11, 8); };
            const std::vector<Cell> row{u.serial,
                                               channels,
                                               std::to_string(m.readings),
                                               std::to_string(m.fail),
                                               date(m.firstTime),
                                               clock(m.firstTime),
                                               date(m.lastTime),
                                               clock(m.lastTime),
                                               {m.min, 1},
                                               {m.max, 1},
                                               {m.sum / static_cast<double>(m.readings), 3},
                                               {m.result, 4},
                                               m.lastVerdict};
            EXPECT_TRUE(shownRow(lines, row));
            ++unitRows;
        }
    }
    // Seven units under 1.7 (five, two of them replaced); the five then on the bench under 1.5.
    EXPECT_EQ(unitRows, 12u);
    EXPECT_NE(pdfText.find("上下限 ±1.5"), std::string::npos);

    // The unit results CSV the panel wrote holds the same units and verdicts.
    const auto unitsCsv = record_test::parseCsv(record_test::readBytes((dir + "/各件.csv").toStdString()).substr(3));
    ASSERT_EQ(unitsCsv.size(), unitRows + 1);
    for (std::size_t i = 1; i < unitsCsv.size(); ++i) {
        const auto& r = unitsCsv[i];
        const Unit& m = mine.units.at({r[0], r[1]}).at(r[2]);
        EXPECT_EQ(r[4], std::to_string(m.readings));
        EXPECT_EQ(r[7], m.firstTime);
        EXPECT_EQ(r[8], m.lastTime);
        EXPECT_EQ(r[12], m.lastVerdict);
    }

    // Page images: the charts and tables where the renderer put them.
    const ReportPdfResult layout = writeReportPdf(report, (dir + "/again.pdf").toStdString());
    ASSERT_TRUE(layout.ok) << layout.error;
    run(QStringLiteral("pdftoppm"), {"-r", "150", "-png", dir + "/报告.pdf", dir + "/page"}, &code);
    ASSERT_EQ(code, 0);
    const QStringList pages = QDir(dir).entryList({QStringLiteral("page-*.png")}, QDir::Files, QDir::Name);
    ASSERT_EQ(pages.size(), layout.pages);
    std::map<ReportArea::Kind, int> seen;
    for (const ReportArea& a : layout.areas) {
        const QImage page = QImage(dir + "/" + pages[a.page - 1]).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(page.isNull());
        const Pixels px = pixels(page, a.rect);
        const std::string where = "page " + std::to_string(a.page) + " channel " + std::to_string(a.channel);
        switch (a.kind) {
        case ReportArea::Kind::IndividualsChart:
        case ReportArea::Kind::MovingRangeChart:
            EXPECT_GT(px.count(report_colours::kSeries), 5) << where;  // two units: a dot or two
            // UCL and LCL on the individuals chart, the UCL alone on the moving ranges.
            EXPECT_EQ(px.lines(report_colours::kControlLimit, 0.55, true),
                      a.kind == ReportArea::Kind::IndividualsChart ? 2 : 1)
                << where;
            EXPECT_GE(px.lines(report_colours::kCentre, 0.55, true), 1) << where;
            break;
        case ReportArea::Kind::Histogram:
            EXPECT_GT(px.count(report_colours::kBars), 500) << where;
            EXPECT_EQ(px.lines(report_colours::kSpecLimit, 0.6, false), 2) << where;  // -limit and +limit
            break;
        case ReportArea::Kind::SummaryTable:
        case ReportArea::Kind::UnitsTable:
            // Text in it, and a rule under every row.
            EXPECT_GT(px.count(0x000000), 500) << where;
            EXPECT_GE(px.lines(0x909090, 0.9, true), a.kind == ReportArea::Kind::SummaryTable ? 6 : 4) << where;
            break;
        }
        ++seen[a.kind];
    }
    // Two groups, each with a total and five channels of histograms and three summary
    // tables; control charts where two units or more have their result: under 1.7 all,
    // channel 1 and channel 4 (a unit replaced on each), under 1.5 all only.
    EXPECT_EQ(seen[ReportArea::Kind::IndividualsChart], 4);
    EXPECT_EQ(seen[ReportArea::Kind::Histogram], 12);
    EXPECT_EQ(seen[ReportArea::Kind::SummaryTable], 6);

    // No text on a chart page overlaps another: the limit labels are set apart.
    for (std::size_t i = 0; i < layout.labels.size(); ++i)
        for (std::size_t j = i + 1; j < layout.labels.size(); ++j) {
            const ReportLabel &a = layout.labels[i], &b = layout.labels[j];
            if (a.page != b.page) continue;
            EXPECT_FALSE(a.rect.adjusted(1e-5, 1e-5, -1e-5, -1e-5).intersects(b.rect))
                << "page " << a.page << ": labels " << i << " and " << j;
        }
    EXPECT_GT(layout.labels.size(), 50u);
    EXPECT_GE(seen[ReportArea::Kind::UnitsTable], 2);

    // clocktest-export writes the same report and unit results without a display.
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(EXPORT_BINARY),
               {"--db", db, "--last", "--report", dir + "/cli.pdf", "--units", dir + "/cli-units.csv"});
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    EXPECT_EQ(record_test::readBytes((dir + "/cli-units.csv").toStdString()),
              record_test::readBytes((dir + "/各件.csv").toStdString()));
    run(QStringLiteral("pdftotext"), {"-layout", dir + "/cli.pdf", dir + "/cli.txt"}, &code);
    EXPECT_EQ(record_test::readBytes((dir + "/cli.txt").toStdString()), pdfText);

    // For the README's picture of a report page.
    if (const QByteArray keep = qgetenv("CLOCKTEST_KEEP_REPORT"); !keep.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(keep));
        for (const QString& f : QDir(dir).entryList({QStringLiteral("*.pdf"), QStringLiteral("page-*.png")}))
            QFile::copy(dir + "/" + f, QString::fromLocal8Bit(keep) + "/" + f);
    }
}

TEST(ShiftReportPdf, AnEmptyRangeRendersOnePageThatSaysSo) {
    record_test::TempDir dir;
    {
        RecordStore store(dir.path());
        ASSERT_EQ(store.open(1797112800000).fault, RecordFault::None);
        store.startSession(record_test::session(1797112800000));
        store.endSession(1797112860000);
    }
    const ShiftReport report = buildShiftReport(dir.path() / RecordStore::kFileName, ExportSelection{});
    ASSERT_TRUE(report.ok) << report.error;
    const std::string pdf = (dir.path() / "empty.pdf").string();
    const ReportPdfResult out = writeReportPdf(report, pdf);
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.pages, 1);
    EXPECT_TRUE(out.areas.empty());
    int code = -1;
    run(QStringLiteral("pdftotext"), {QString::fromStdString(pdf), QString::fromStdString(pdf + ".txt")}, &code);
    EXPECT_NE(record_test::readBytes(pdf + ".txt").find("所选范围内没有读数"), std::string::npos);
    // A report that could not be built is never written.
    ShiftReport failed;
    failed.error = "x: no record file there";
    EXPECT_FALSE(writeReportPdf(failed, pdf + ".not").ok);
    EXPECT_FALSE(std::filesystem::exists(pdf + ".not"));
}

// A serial holding a right-to-left override or a line end, as a mis-set scanner or a
// hostile label gives it: on paper it is shown as what it holds, never reordering its row
// or running into the next.
TEST(ShiftReportPdf, ControlAndDirectionCharactersInASerialAreShownNotObeyed) {
    record_test::TempDir dir;
    {
        RecordStore store(dir.path());
        ASSERT_EQ(store.open(1797112800000).fault, RecordFault::None);
        store.startSession(record_test::session(1797112800000));
        std::int64_t t = 1797112800000;
        for (const char* serial : {"SN\xE2\x80\xAE" "321", "LINE\nBREAK"}) {
            for (int i = 0; i < 3; ++i) {
                RecordedReading r =
                    record_test::reading(t += 1000, 1, "+0.5", Verdict::Pass, MeasureMode::SecondsPerDay, "1.7");
                r.unitSerial = serial;
                store.append(r);
            }
        }
        ASSERT_TRUE(store.commit());
        store.endSession(t + 1000);
    }
    const ShiftReport report = buildShiftReport(dir.path() / RecordStore::kFileName, ExportSelection{});
    ASSERT_TRUE(report.ok) << report.error;
    const std::string pdf = (dir.path() / "odd.pdf").string();
    ASSERT_TRUE(writeReportPdf(report, pdf).ok);
    int code = -1;
    run(QStringLiteral("pdftotext"), {QString::fromStdString(pdf), QString::fromStdString(pdf + ".txt")}, &code);
    ASSERT_EQ(code, 0);
    const std::string text = record_test::readBytes(pdf + ".txt");
    EXPECT_NE(text.find("SNU+202E321"), std::string::npos) << text;
    EXPECT_NE(text.find("LINE\\x0ABREAK"), std::string::npos) << text;
    EXPECT_EQ(text.find("\xE2\x80\xAE"), std::string::npos);
}

// A bench on an adapter with a long stable device name, in S/D: the header wraps inside
// the page's margins and keeps the whole name, and the seconds-a-day unit is named as such,
// never a bare "S" that could be per day or per month.
TEST(ShiftReportPdf, TheHeaderStaysWithinThePageAndTheUnitIsNamed) {
    record_test::TempDir dir;
    const std::string device =
        "/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller_D_with_a_long_vendor_name-if00-port0";
    {
        RecordStore store(dir.path());
        ASSERT_EQ(store.open(1797112800000).fault, RecordFault::None);
        SessionInfo info = record_test::session(1797112800000);
        info.host = "quality-lab-bench-07.production-line-2.factory.example";
        info.device = device;
        store.startSession(info);
        for (int i = 0; i < 12; ++i)
            store.append(record_test::frameReading(1797112800000 + 1000 * i, i % 3 + 1, (i % 5 - 2) * 37,
                                                   MeasureMode::SecondsPerDay, "1.7", 1.7, "CK" + std::to_string(i % 4)));
        ASSERT_TRUE(store.commit());
        store.endSession(1797112860000);
    }
    const ShiftReport report = buildShiftReport(dir.path() / RecordStore::kFileName, ExportSelection{});
    ASSERT_TRUE(report.ok) << report.error;
    const std::string pdf = (dir.path() / "long.pdf").string();
    const ReportPdfResult out = writeReportPdf(report, pdf);
    ASSERT_TRUE(out.ok) << out.error;

    // Every header line the painter drew is inside the margins (15 mm of 210).
    ASSERT_FALSE(out.header.empty());
    for (const ReportLabel& h : out.header) {
        EXPECT_GE(h.rect.left(), 15.0 / 210 - 1e-3);
        EXPECT_LE(h.rect.right(), 195.0 / 210 + 1e-3) << "a header line runs past the right margin on page " << h.page;
    }
    // And every word poppler finds on the pages.
    int code = -1;
    run(QStringLiteral("pdftotext"), {"-bbox", QString::fromStdString(pdf), QString::fromStdString(pdf + ".html")}, &code);
    ASSERT_EQ(code, 0);
    const std::string boxes = record_test::readBytes(pdf + ".html");
    const std::regex pageRe("<page width=\"([0-9.]+)\""), wordRe("<word xMin=\"([0-9.]+)\" yMin=\"[0-9.]+\" xMax=\"([0-9.]+)\"[^>]*>([^<]*)</word>");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(boxes, m, pageRe));
    const double pageWidth = std::stod(m[1]);
    int words = 0;
    for (auto it = std::sregex_iterator(boxes.begin(), boxes.end(), wordRe); it != std::sregex_iterator(); ++it, ++words) {
        EXPECT_GE(std::stod((*it)[1]), pageWidth * 14.0 / 210) << (*it)[3];
        EXPECT_LE(std::stod((*it)[2]), pageWidth * 196.0 / 210) << (*it)[3];
    }
    EXPECT_GT(words, 100);
    run(QStringLiteral("pdftotext"), {"-raw", QString::fromStdString(pdf), QString::fromStdString(pdf + ".txt")}, &code);
    std::string text = record_test::readBytes(pdf + ".txt");
    std::string joined;
    for (const char c : text)
        if (c != '\n') joined += c;
    EXPECT_NE(joined.find(device), std::string::npos) << "the device's name is not whole in the header";
    EXPECT_NE(text.find("均值 (秒/天)"), std::string::npos);
    EXPECT_NE(text.find("单值图 (秒/天)"), std::string::npos);
    EXPECT_NE(text.find("±1.7 秒/天"), std::string::npos);
    EXPECT_EQ(text.find("(S)"), std::string::npos);
}
