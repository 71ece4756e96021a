// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <cmath>
#include <limits>
#include <memory>

#include "shell/app/side_panel.h"
#include "shell/display/paint_pacer.h"
#include "shell/display/trend_plot.h"
#include "support/app_rig.h"
#include "support/event_hook.h"
#include "support/pty_pair.h"

using namespace clocktest;
using clocktest::testing::AppRig;
using clocktest::testing::EventHook;
using clocktest::testing::PtyPair;

namespace {

constexpr std::int64_t kMinute = 60 * 1000;

// A plot on a clock the test sets; the data is large, so it lives on the heap.
struct PlotRig {
    std::int64_t now = 0;
    std::unique_ptr<TrendPlot> plot = std::make_unique<TrendPlot>([this] { return now; });
    const TrendData& data() const { return plot->data(); }
};

TEST(TrendData, ReadingsOfOneTenthOfASecondShareABucket) {
    PlotRig rig;
    rig.now = 1234;  // bucket 1200..1299
    for (const double v : {2.0, -1.0, 5.0}) rig.plot->append(4, v);
    rig.now = 1299;
    rig.plot->append(4, 0.0);
    rig.now = 1300;
    rig.plot->append(4, 7.0);

    ASSERT_EQ(rig.data().size(4), 2u);
    const auto& first = rig.data().bucket(4, 0);
    EXPECT_EQ(first.startMs, 1200);
    EXPECT_EQ(first.count, 4u);
    EXPECT_EQ(first.min, -1.0);
    EXPECT_EQ(first.max, 5.0);
    EXPECT_DOUBLE_EQ(first.mean(), 1.5);
    EXPECT_EQ(rig.data().bucket(4, 1).startMs, 1300);
    for (int ch : {1, 2, 3, 5}) EXPECT_EQ(rig.data().size(ch), 0u) << ch;
}

TEST(TrendData, AMillionReadingsKeepTheRingItsSizeAndTheLatestMinutes) {
    PlotRig rig;
    // One reading a millisecond round the five channels: 1000 s, far more than the ring holds.
    for (int i = 0; i < 1'000'000; ++i) {
        rig.now = i;
        rig.plot->append(i % 5 + 1, (i % 5 + 1) * 10.0 + (i % 7) * 0.1);
    }
    for (int ch = 1; ch <= 5; ++ch) {
        SCOPED_TRACE(ch);
        ASSERT_EQ(rig.data().size(ch), TrendData::kCapacity);
        const auto& newest = rig.data().bucket(ch, TrendData::kCapacity - 1);
        const auto& oldest = rig.data().bucket(ch, 0);
        EXPECT_EQ(newest.startMs, 999'900);
        EXPECT_EQ(newest.count, 20u);  // a reading every 5 ms
        EXPECT_EQ(oldest.startMs, 999'900 - static_cast<std::int64_t>(TrendData::kCapacity - 1) * 100);
        EXPECT_NEAR(newest.min, ch * 10.0, 1e-6);
        EXPECT_NEAR(newest.max, ch * 10.0 + 0.6, 1e-5);
        // The visible five minutes: 3000 buckets of the 4096 kept, and the one the left edge cuts.
        EXPECT_EQ(TrendData::kCapacity - rig.data().firstSince(ch, rig.now - TrendData::kWindowMs), 3001u);
    }
}

TEST(TrendData, ANewSegmentStartsEmpty) {
    PlotRig rig;
    rig.plot->append(1, 3.0);
    rig.plot->append(5, -3.0);
    rig.plot->startSegment("PPM");
    for (int ch = 1; ch <= 5; ++ch) EXPECT_EQ(rig.data().size(ch), 0u);
    rig.now = 50;
    rig.plot->append(1, 9.0);
    ASSERT_EQ(rig.data().size(1), 1u);
    EXPECT_EQ(rig.data().bucket(1, 0).mean(), 9.0);
}

bool isRoundStep(double step) {
    const double m = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    const double f = step / m;
    return std::abs(f - 1) < 1e-9 || std::abs(f - 2) < 1e-9 || std::abs(f - 5) < 1e-9;
}

TEST(TrendAxis, CoversReadingsAndBandWithRoundSteps) {
    struct Case {
        std::vector<double> readings;
        double limit;
        double mustLo, mustHi;  // what the axis must show
    };
    const Case cases[] = {
        {{0.5, -1.2, 0.8}, 1.7, -1.7, 1.7},      // readings inside the band
        {{-18.5, 3.2, 11.4, -25.0}, 20, -25, 20},  // a reading beyond the band
        {{10000.012, 10000.019}, 0, 10000.012, 10000.019},
        {{86.4}, 0, 86.4, 86.4},                  // one value, no band
        {{}, 52, -52, 52},                        // the band alone
        {{-3.0, 4.0}, std::numeric_limits<double>::infinity(), -3, 4},           // an infinite limit draws nothing
        {{0.0}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.readings) + " limit " + std::to_string(c.limit));
        PlotRig rig;
        rig.now = 10 * kMinute;
        for (const double v : c.readings) rig.plot->append(2, v);
        const ValueAxis axis = trendAxis(rig.data(), rig.now - TrendData::kWindowMs, c.limit);
        EXPECT_LT(axis.lo, c.mustLo);
        EXPECT_GT(axis.hi, c.mustHi);
        EXPECT_TRUE(isRoundStep(axis.step)) << axis.step;
        const double ticks = (axis.hi - axis.lo) / axis.step;
        EXPECT_NEAR(ticks, std::round(ticks), 1e-6);
        EXPECT_GE(ticks, 3);
        EXPECT_LE(ticks, 12);
        // Not wasted: the readings and band fill at least a third of the height.
        if (c.mustHi > c.mustLo) {
            EXPECT_GT((c.mustHi - c.mustLo) / (axis.hi - axis.lo), 0.33);
        }
    }
}

TEST(TrendAxis, ReadingsOlderThanFiveMinutesNoLongerWidenIt) {
    PlotRig rig;
    rig.plot->append(3, 500.0);
    rig.now = 6 * kMinute;
    rig.plot->append(3, 1.0);
    const ValueAxis axis = trendAxis(rig.data(), rig.now - TrendData::kWindowMs, 2.0);
    EXPECT_LT(axis.hi, 10.0);
    EXPECT_GE(trendAxis(rig.data(), 0, 2.0).hi, 500.0);
}

TEST(TickText, AsManyDecimalsAsTheStepNeeds) {
    EXPECT_EQ(tickText(-0.5, 0.5), "-0.5");
    EXPECT_EQ(tickText(20, 10), "20");
    EXPECT_EQ(tickText(0.05, 0.05), "0.05");
    EXPECT_EQ(tickText(10000.01, 0.01), "10000.01");
    EXPECT_EQ(tickText(-1e-17, 0.2), "0.0");  // a sum of steps that missed zero
}

TEST(SidePanel, ManyReadingsRepaintTheTrendOncePerRefreshTick) {
    AppRig rig;
    // The whole window, right-hand panel included, on the small offscreen screen.
    rig.window->resize(MainWindow::kDesignWidth, MainWindow::kDesignHeight + 40);
    rig.window->show();
    QCoreApplication::processEvents();
    TrendPlot* plot = rig.app->sidePanel().plot();
    const EventHook paints(plot, QEvent::Paint);

    // Two readings every virtual millisecond for one second, the event loop running every
    // 5 ms: a repaint per reading would be 200 paints here.
    for (int ms = 1; ms <= 1000; ++ms) {
        rig.frame(ms % 5 + 1, 1, 100);
        rig.frame((ms + 2) % 5 + 1, 0, 1000);
        rig.clock.advance(1);
        if (ms % 5 == 0) QCoreApplication::processEvents();
    }
    // The window paints at most once per screen refresh: the last change is on screen one
    // refresh later.
    rig.clock.advance(rig.app->paintPacer().intervalMs());
    QCoreApplication::processEvents();
    // One repaint per tick of the panel's timer, not one per reading.
    EXPECT_GE(paints.count(), 1000 / SidePanel::kRefreshMs - 1);
    EXPECT_LE(paints.count(), 1000 / SidePanel::kRefreshMs);
    std::uint64_t points = 0;
    for (int ch = 1; ch <= 5; ++ch)
        for (std::size_t i = 0; i < plot->data().size(ch); ++i) points += plot->data().bucket(ch, i).count;
    EXPECT_EQ(points, 2000u);

    // Nothing arrives: the time axis still moves on, once a second.
    const int paintsBefore = paints.count();
    for (int step = 0; step < 100; ++step) {
        rig.clock.advance(50);
        QCoreApplication::processEvents();
    }
    EXPECT_GE(paints.count() - paintsBefore, 4);
    EXPECT_LE(paints.count() - paintsBefore, 5);
}

struct StatsRig : AppRig {
    QTableWidget* table() { return app->sidePanel().table(); }
    QStringList row(int k) {
        QStringList cells;
        for (int col = 0; col < table()->columnCount(); ++col) cells << table()->item(k - 1, col)->text();
        return cells;
    }
    QString header(int col) { return table()->horizontalHeaderItem(col)->text(); }
};

TEST(SidePanel, StatisticsFollowReadingsClearAndModeChange) {
    StatsRig rig;
    rig.app->windowCreated();  // S/D, limit 1.7 s
    // Channel 2: +0.5 and -0.5 pass, +5.2 fails; channel 3: +86.4 fails.
    rig.frame(2, 1, 100);
    rig.frame(2, 0, 100);
    rig.frame(2, 1, 1000);
    rig.frame(3, 1, 16384);
    ASSERT_EQ(rig.value(2), "+5.2");
    rig.clock.advance(SidePanel::kRefreshMs);

    EXPECT_EQ(rig.row(2), (QStringList{"3", "2", "1", "1.73", "3.04", "-0.5", "5.2"}));
    EXPECT_EQ(rig.row(3), (QStringList{"1", "0", "1", "86.40", "—", "86.4", "86.4"}));
    EXPECT_EQ(rig.row(1), (QStringList{"0", "0", "0", "—", "—", "—", "—"}));
    EXPECT_EQ(rig.header(3), "均值 (S)");
    EXPECT_EQ(rig.app->sidePanel().plot()->data().size(2), 1u);

    // The 清屏 button of channel 2 restarts only channel 2.
    rig.ch(2).clearButton->click();
    rig.clock.advance(SidePanel::kRefreshMs);
    EXPECT_EQ(rig.row(2), (QStringList{"0", "0", "0", "—", "—", "—", "—"}));
    EXPECT_EQ(rig.row(3)[0], "1");

    // Another mode is another unit: everything starts again, the plot included.
    rig.window->ppmRadio()->click();
    rig.clock.advance(SidePanel::kRefreshMs);
    EXPECT_EQ(rig.header(3), "均值 (PPM)");
    EXPECT_EQ(rig.header(6), "最大 (PPM)");
    EXPECT_EQ(rig.row(3)[0], "0");
    for (int ch = 1; ch <= 5; ++ch) EXPECT_EQ(rig.app->sidePanel().plot()->data().size(ch), 0u);

    rig.frame(4, 0, 164);  // -10 PPM
    rig.app->selectMode(MeasureMode::Ppm);  // the mode already chosen: nothing to restart
    rig.clock.advance(SidePanel::kRefreshMs);
    EXPECT_EQ(rig.row(4), (QStringList{"1", "1", "0", "-10.0", "—", "-10", "-10"}));
    EXPECT_EQ(rig.app->sidePanel().plot()->data().size(4), 1u);
}

// Ctrl+Z after 清屏 brings the cleared lines back into the box: the table counts them again,
// and a redo takes them away again; the table always counts the readings the box shows.
TEST(SidePanel, StatisticsFollowAClearUndoneAndRedone) {
    StatsRig rig;
    rig.app->windowCreated();  // S/D, limit 1.7 s
    LogBox& box = rig.logBox(2);
    const auto readingsInBox = [&] { return QString::number(box.text().count(QStringLiteral("\r\n"))); };
    const auto row = [&] {
        rig.clock.advance(SidePanel::kRefreshMs);
        return rig.row(2);
    };
    rig.frame(2, 1, 100);    // +0.5
    rig.frame(2, 0, 100);    // -0.5
    rig.frame(2, 1, 1000);   // +5.2, fails
    rig.ch(2).clearButton->click();
    rig.frame(2, 1, 100);    // +0.5
    rig.frame(2, 0, 16384);  // -86.4, fails
    const QStringList afterFirstClear{"2", "1", "1", "-42.95", "61.45", "-86.4", "0.5"};
    const QStringList all5{"5", "3", "2", "-16.14", "39.34", "-86.4", "5.2"};
    EXPECT_EQ(row(), afterFirstClear);

    box.undo();
    EXPECT_EQ(row(), all5);
    EXPECT_EQ(readingsInBox(), all5[0]);
    box.redo();
    EXPECT_EQ(row(), afterFirstClear);
    EXPECT_EQ(readingsInBox(), afterFirstClear[0]);

    // A second clear: undone, then the first undone too, then the first redone.
    rig.frame(2, 0, 190);
    ASSERT_EQ(rig.value(2), "-0.9");
    const QStringList afterFirst3{"3", "2", "1", "-28.93", "49.77", "-86.4", "0.5"};
    EXPECT_EQ(row(), afterFirst3);
    rig.ch(2).clearButton->click();
    EXPECT_EQ(row(), (QStringList{"0", "0", "0", "—", "—", "—", "—"}));
    box.undo();
    EXPECT_EQ(row(), afterFirst3);
    box.undo();
    const QStringList all6{"6", "4", "2", "-13.60", "35.73", "-86.4", "5.2"};
    EXPECT_EQ(row(), all6);
    EXPECT_EQ(readingsInBox(), all6[0]);
    box.redo();
    EXPECT_EQ(row(), afterFirst3);
    EXPECT_EQ(readingsInBox(), afterFirst3[0]);
    EXPECT_EQ(rig.row(3)[0], "0");  // other channels untouched

    // After a mode change the table starts there: undoing a clear made before it brings
    // back nothing from the other mode.
    rig.window->ppmRadio()->click();
    rig.frame(2, 1, 164);  // +10 PPM
    box.undo();
    EXPECT_EQ(row(), (QStringList{"1", "1", "0", "10.0", "—", "10", "10"}));
}

// The port's lines of the status area; the record's and the central server's lines end it.
QString statusOf(AppRig& rig) {
    return rig.app->sidePanel().statusLine()->text().section(QLatin1Char('\n'), 0, -3);
}

TEST(LinkStatus, AMissingDeviceIsNamedWithoutAMessageBox) {
    AppRig rig;
    const auto com3 = rig.path() / "COM3";
    std::filesystem::create_symlink(rig.path() / "unplugged-adapter", com3);
    rig.app->windowCreated();

    const QString status = statusOf(rig);
    EXPECT_TRUE(status.startsWith(QString::fromStdString("COM3 → " + com3.string() + "：未打开 — ")))
        << status.toStdString();
    EXPECT_TRUE(status.contains("找不到设备（没有插上，或链接指向的设备不存在）")) << status.toStdString();
    EXPECT_TRUE(status.endsWith("已收 0 帧 · 丢弃坏帧 0 帧 · 重同步丢弃 0 字节 · 距上一帧 —")) << status.toStdString();
    EXPECT_TRUE(rig.messages.isEmpty()) << rig.messages.join('|').toStdString();
}

TEST(LinkStatus, CountsFramesAndDroppedBytesAndAgesTheLastFrame) {
    AppRig rig;
    rig.app->windowCreated();
    rig.feed({0x00, 0x11, 0xA9});  // three bytes that cannot begin a frame
    rig.frame(1, 1, 100);
    rig.frame(7, 1, 100);  // a frame for a channel the unit lacks is still a frame
    rig.clock.advance(SidePanel::kStatusMs);
    EXPECT_TRUE(statusOf(rig).endsWith("已收 2 帧 · 丢弃坏帧 0 帧 · 重同步丢弃 3 字节 · 距上一帧 1 s")) << statusOf(rig).toStdString();

    rig.clock.advance(2 * SidePanel::kStatusMs + 500);
    EXPECT_TRUE(statusOf(rig).endsWith("距上一帧 3 s")) << statusOf(rig).toStdString();
    rig.frame(2, 1, 100);
    rig.clock.advance(500);  // the next once-a-second refresh
    EXPECT_TRUE(statusOf(rig).endsWith("已收 3 帧 · 丢弃坏帧 0 帧 · 重同步丢弃 3 字节 · 距上一帧 0 s")) << statusOf(rig).toStdString();
}

TEST(LinkStatus, CountsDamagedFramesDroppedApartFromBytes) {
    AppRig rig;
    rig.app->windowCreated();
    // Cut short, then the line falls quiet; then one with a byte too many, followed at
    // once by a whole frame.
    rig.feed({0xDB, 0xA9, 0x02, 0x01, 0x00});
    rig.feed({0xDB, 0xA9, 0x03, 0x01, 0x01, 0x00, 0x64, 0xDB, 0xA9, 0x04, 0x01, 0x00, 0x64});
    rig.clock.advance(SidePanel::kStatusMs);
    EXPECT_TRUE(statusOf(rig).contains("已收 1 帧 · 丢弃坏帧 2 帧 · 重同步丢弃 12 字节")) << statusOf(rig).toStdString();
    EXPECT_TRUE(rig.value(3).isEmpty());
    EXPECT_EQ(rig.value(4), "+0.5");
}

TEST(LinkStatus, AVanishedPortShowsAtOnce) {
    AppRig rig;
    auto pty = std::make_unique<PtyPair>();
    ASSERT_TRUE(pty->ok());
    std::filesystem::create_symlink(pty->slavePath(), rig.path() / "COM3");
    rig.app->windowCreated();
    ASSERT_TRUE(rig.app->serial().isOpen());
    EXPECT_TRUE(statusOf(rig).contains("：已打开\n")) << statusOf(rig).toStdString();

    ASSERT_TRUE(pty->write({0xDB, 0xA9, 0x01, 0x01, 0x00, 0x64}));
    ASSERT_TRUE(rig.serveUntil([&] { return rig.value(1) == "+0.5"; }));
    pty.reset();  // the simulator goes away
    // No virtual time passes: the port's own signal must refresh the line.
    ASSERT_TRUE(rig.serveUntil([&] { return !rig.app->serial().isOpen(); }));
    const QString status = statusOf(rig);
    EXPECT_TRUE(status.contains("：未打开 — " + rig.app->serial().lastError())) << status.toStdString();
    EXPECT_TRUE(status.contains("已收 1 帧")) << status.toStdString();
    EXPECT_TRUE(rig.messages.isEmpty());
}

}  // namespace

namespace {

// No central server named: nothing is forwarded, and the status area says so in its last line.
TEST(CentralStatusLine, WithoutAServerTheLastLineSaysReadingsStayOnThisBench) {
    AppRig rig;
    rig.start();
    EXPECT_EQ(rig.app->central(), nullptr);
    EXPECT_EQ(rig.app->sidePanel().statusLine()->text().section(QLatin1Char('\n'), -1),
              QStringLiteral("中央数据库：未设置，读数只记在本机"));
}

}  // namespace
