// SPDX-License-Identifier: GPL-3.0-or-later
// The window paints at most once per screen refresh: a burst of readings is one paint
// with the last of them, a change after a quiet spell paints at once, other windows are
// never held, and at the line rate the window paints about 60 times a second.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QRegularExpression>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "shell/display/paint_pacer.h"
#include "support/app_rig.h"
#include "support/event_hook.h"

using namespace clocktest;
using clocktest::testing::AppRig;
using clocktest::testing::EventHook;

namespace {

TEST(PaintPeriod, OneRefreshKeptWithinBounds) {
    const struct {
        double hz;
        double ms;
    } cases[] = {
        {60, 1000.0 / 60},
        {59.94, 1000.0 / 59.94},  // a rate reported a little under 60
        {50, 20},
        {75, 1000.0 / 75},
        {120, 1000.0 / 120},
        {125, 8},
        {144, 8},  // 6.9 ms: no shorter than 8
        {240, 8},
        {30, 1000.0 / 30},
        {24, 1000.0 / 30},  // 41.7 ms: no longer than 30 Hz's
        {1, 1000.0 / 30},
        {0, 1000.0 / 60},  // the screen does not say: taken as 60 Hz
        {-60, 1000.0 / 60},
        {std::numeric_limits<double>::quiet_NaN(), 1000.0 / 60},
        {std::numeric_limits<double>::infinity(), 8},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(paintPeriodMs(c.hz), c.ms) << c.hz << " Hz";
}

// The real window on the virtual clock. Time that passes without the event loop running
// delivers no repaint request, so a test controls exactly when the window may paint: the
// requests are counted as they reach the window, after the pacer.
class PaintPacing : public ::testing::Test {
protected:
    void SetUp() override {
        rig.app->windowCreated();
        // The whole layout, all five columns and the right-hand panel, on the small
        // offscreen screen.
        rig.window->resize(MainWindow::kDesignWidth, MainWindow::kDesignHeight + 40);
        rig.window->show();
        QCoreApplication::processEvents();
        interval = rig.app->paintPacer().intervalMs();
        ASSERT_GE(interval, 8);
        ASSERT_LE(interval, 34);
    }

    // A reading for channel 1 (a different value each time) and the event loop's turn
    // after it, as when a read of the port ends. Returns the value it logged, which its
    // value box shows from the next paint on.
    QString reading() {
        rig.frame(1, next_ % 2, 100 + 37 * next_);
        ++next_;
        QCoreApplication::processEvents();
        static const QRegularExpression value(QStringLiteral("\\.\\.\\.?([+-][0-9.]+) [A-Z/]+ [^\\r]*\\r\\n$"));
        const QRegularExpressionMatch m = value.match(rig.log(1));
        return m.hasMatch() ? m.captured(1) : QString();
    }
    // Time passes and nothing reaches the window but what the pacer sends.
    void pass(int ms) { rig.clock.advance(ms); }

    AppRig rig;
    int interval = 0;
    int next_ = 0;
    EventHook requests{rig.window.get(), QEvent::UpdateRequest};  // the window's repaints
    std::vector<QString> painted;  // channel 1's value box text at each of its paints
    EventHook valuePaints{rig.ch(1).valueBox, QEvent::Paint, [this] { painted.push_back(rig.ch(1).valueBox->text()); }};
};

TEST_F(PaintPacing, ABurstOfReadingsIsOnePaintWithTheLastOfThem) {
    pass(1000);
    const QString first = reading();
    const int afterFirst = requests.count();
    ASSERT_FALSE(painted.empty());
    EXPECT_EQ(painted.back(), first);  // after a quiet spell: at once

    // Readings every 2 ms, each with its event-loop turn, for less than one interval.
    const std::size_t paintsBefore = painted.size();
    QString last;
    int elapsed = 0;
    while (elapsed + 2 < interval) {
        pass(2);
        elapsed += 2;
        last = reading();
    }
    EXPECT_EQ(requests.count(), afterFirst);
    EXPECT_EQ(painted.size(), paintsBefore);
    EXPECT_TRUE(rig.app->paintPacer().holding());
    EXPECT_NE(last, first);

    // The interval since the first paint is up: one paint, of the last value.
    pass(interval - elapsed);
    EXPECT_EQ(requests.count(), afterFirst + 1);
    ASSERT_EQ(painted.size(), paintsBefore + 1);
    EXPECT_EQ(painted.back(), last);
    EXPECT_FALSE(rig.app->paintPacer().holding());

    // Nothing more is asked: the pacer sends nothing of its own.
    pass(10 * interval);
    EXPECT_EQ(requests.count(), afterFirst + 1);
}

// How long a change waits, by how long ago the window last painted: the rest of the
// interval, nothing once a whole interval has passed.
TEST_F(PaintPacing, AChangeWaitsOnlyForTheRestOfTheInterval) {
    const struct {
        int sinceLastPaint;
        int wait;
    } cases[] = {
        {0, interval},     {1, interval - 1},     {interval / 2, interval - interval / 2},
        {interval - 1, 1}, {interval, 0},         {interval + 1, 0},
        {5 * interval, 0}, {60 * 1000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sinceLastPaint << " ms after the last paint");
        pass(1000);
        reading();  // the last paint before the change
        const int before = requests.count();
        pass(c.sinceLastPaint);
        const QString value = reading();
        if (c.wait == 0) {
            EXPECT_EQ(requests.count(), before + 1);
            EXPECT_EQ(painted.back(), value);
            continue;
        }
        EXPECT_EQ(requests.count(), before);
        pass(c.wait - 1);
        EXPECT_EQ(requests.count(), before);
        pass(1);
        EXPECT_EQ(requests.count(), before + 1);
        EXPECT_EQ(painted.back(), value);
    }
}

// A dialog is a window of its own, with its own requests: it paints at once while the
// main window holds a paint back.
TEST_F(PaintPacing, OtherWindowsPaintWhileTheMainWindowWaits) {
    QDialog dialog(rig.window.get());
    auto* label = new QLabel(QStringLiteral("一"), &dialog);
    dialog.resize(200, 100);
    dialog.show();
    QCoreApplication::processEvents();
    EventHook labelPaints(label, QEvent::Paint);

    pass(1000);
    reading();
    const int before = requests.count();
    pass(1);
    const QString held = reading();
    ASSERT_TRUE(rig.app->paintPacer().holding());

    label->setText(QStringLiteral("二"));
    QCoreApplication::processEvents();
    EXPECT_EQ(labelPaints.count(), 1);
    EXPECT_EQ(requests.count(), before);

    pass(interval - 1);
    EXPECT_EQ(requests.count(), before + 1);
    EXPECT_EQ(painted.back(), held);
}

// The line's full rate, two readings a millisecond with an event-loop turn after each
// millisecond: about 60 paints in a second instead of 1 000, each value box and the
// scrolling banner painted on most of them, and the last value on screen at the end.
TEST_F(PaintPacing, AtTheLineRateTheWindowPaintsOncePerInterval) {
    EventHook bannerPaints(rig.window->banner(), QEvent::Paint);
    std::vector<int> paintsOf(6, 0);
    std::vector<std::unique_ptr<EventHook>> hooks;
    for (int k = 1; k <= 5; ++k)
        hooks.push_back(std::make_unique<EventHook>(rig.ch(k).valueBox, QEvent::Paint, [&paintsOf, k] { ++paintsOf[k]; }));
    const int before = requests.count();
    for (int ms = 1; ms <= 1000; ++ms) {
        rig.frame(ms % 5 + 1, 1, 100 + ms);
        rig.frame((ms + 2) % 5 + 1, 0, 1000 + ms);
        pass(1);
        QCoreApplication::processEvents();
    }
    const int paints = requests.count() - before;
    EXPECT_LE(paints, 1000 / rig.app->paintPacer().periodMs() + 1);
    EXPECT_GE(paints, 1000 / (interval + 1) - 1);
    for (int k = 1; k <= 5; ++k) EXPECT_GE(paintsOf[k], paints / 2) << "channel " << k;
    EXPECT_GE(bannerPaints.count(), 1000 / 30 - 1);  // it moves every 30 ms

    pass(interval);
    EXPECT_EQ(painted.back(), rig.value(1));
}

// While changes keep coming the paints keep to a grid one refresh apart: as many paints as
// the screen has refreshes, none closer together than the clock's whole milliseconds allow,
// none later than the millisecond after its point. Intervals rounded up to whole
// milliseconds each (17 ms at 60 Hz) gave 176 paints in three seconds instead of 180.
TEST_F(PaintPacing, AtTheLineRateThePaintsKeepToTheScreensRefresh) {
    const double period = rig.app->paintPacer().periodMs();
    std::vector<std::int64_t> at;
    EventHook stamps(rig.window.get(), QEvent::UpdateRequest, [this, &at] { at.push_back(rig.clock.now()); });
    pass(1000);
    constexpr int kMs = 3000;
    for (int ms = 1; ms <= kMs; ++ms) {
        rig.frame(ms % 5 + 1, 1, 100 + ms % 1000);
        pass(1);
        QCoreApplication::processEvents();
    }
    ASSERT_GE(at.size(), 2U);
    const std::int64_t first = at.front();
    // Every paint from the first one on, while readings came each millisecond.
    const auto expected = static_cast<std::size_t>((at.back() - first) / period) + 1;
    EXPECT_EQ(at.size(), expected);
    EXPECT_NEAR(static_cast<double>(at.size()), kMs / period, 1.0);
    for (std::size_t i = 0; i < at.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "paint " << i << " at " << at[i] - first << " ms");
        const double point = static_cast<double>(first) + static_cast<double>(i) * period;
        EXPECT_GE(static_cast<double>(at[i]), point - 1e-6);
        EXPECT_LT(static_cast<double>(at[i]), point + 1.0 - 1e-6);
        if (i > 0) {
            EXPECT_GE(at[i] - at[i - 1], static_cast<std::int64_t>(std::floor(period)));
        }
    }
}

}  // namespace
