// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QImage>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>

#include "shell/app/side_panel.h"
#include "shell/display/picture_label.h"
#include "support/app_rig.h"

using namespace clocktest;
using clocktest::testing::AppRig;

namespace {

struct Placement {
    const char* name;
    const char* parent;  // layout name of the group box it sits in, or "" for the client area
    int left, top, width, height;
};

// A sample across every kind of control and every column of the layout.
const Placement kPlacements[] = {
    {"标签27", "", 248, 8, 552, 48},          {"标签22", "", 40, 16, 32767, 24},
    {"按钮1", "", 800, 8, 194, 32},           {"分组框5", "", 16, 64, 80, 64},
    {"_组合框_端口号", "分组框5", 8, 24, 64, 20}, {"单选框1", "分组框2", 40, 24, 96, 24},
    {"单选框2", "分组框2", 200, 24, 96, 24},   {"单选框3", "分组框2", 376, 24, 88, 24},
    {"标签12", "分组框9", 8, 24, 64, 24},      {"标签13", "分组框3", 8, 16, 24, 40},
    {"编辑框6", "分组框3", 40, 16, 104, 40},   {"标签11", "分组框3", 160, 20, 48, 32},
    {"设置保存", "分组框15", 8, 15, 56, 27},   {"标签1", "", 120, 144, 72, 64},
    {"标签5", "", 880, 128, 72, 96},          {"分组框1", "", 40, 216, 176, 120},
    {"分组框8", "", 808, 216, 176, 120},      {"编辑框3", "分组框6", 7, 12, 160, 100},
    {"标签10", "分组框8", 126, 88, 36, 24},    {"外形框1", "", 48, 368, 160, 12},
    {"外形框5", "", 816, 368, 160, 12},       {"外形框8", "", 432, 400, 160, 12},
    {"分组框13", "", 624, 424, 160, 48},      {"标签18", "分组框12", 32, 12, 80, 24},
    {"标签19", "分组框13", 40, 12, 80, 24},    {"编辑框7", "", 48, 488, 160, 192},
    {"编辑框11", "", 816, 488, 160, 192},     {"按钮2", "", 211, 528, 26, 36},
    {"按钮11", "", 981, 616, 26, 36},         {"分组框17", "", 1040, -24, 744, 736},
};

}  // namespace

TEST(MainWindow, EveryControlHasItsLayoutNameAndPlace) {
    AppRig rig;
    for (const auto& p : kPlacements) {
        SCOPED_TRACE(p.name);
        auto* w = rig.window->findChild<QWidget*>(QString::fromUtf8(p.name));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), QRect(p.left, p.top, p.width, p.height));
        const QString parent = QString::fromUtf8(p.parent);
        EXPECT_EQ(w->parentWidget()->objectName(), parent.isEmpty() ? QStringLiteral("client") : parent);
    }
}

TEST(MainWindow, StartStateOfTheControls) {
    AppRig rig;
    MainWindow& w = *rig.window;
    EXPECT_TRUE(w.windowTitle().isEmpty());
    EXPECT_TRUE(w.secondsPerDayRadio()->isChecked());
    EXPECT_FALSE(w.ppmRadio()->isChecked());
    EXPECT_TRUE(w.limitBox()->text().isEmpty());
    EXPECT_EQ(w.limitUnitLabel()->text(), "S");
    ASSERT_EQ(w.portList()->count(), 6);
    EXPECT_EQ(w.portList()->itemText(0), " COM1");
    EXPECT_EQ(w.portList()->itemText(5), " COM6");
    for (int k = 1; k <= 5; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(w.channel(k).verdictLabel->text(), "PASS");
        EXPECT_EQ(w.channel(k).unitLabel->text(), "S");
        EXPECT_TRUE(w.channel(k).valueBox->text().isEmpty());
        EXPECT_TRUE(w.channel(k).valueBox->isReadOnly());
        EXPECT_FALSE(w.channel(k).logBox->isReadOnly());
        EXPECT_EQ(w.channel(k).clearButton->text(), "清屏");
        EXPECT_EQ(w.channel(k).saveButton->text(), "保存");
    }
    // Only channel 1's flash timer and the banner timer run at start.
    EXPECT_EQ(rig.clock.timer("时钟1")->period(), 660);
    EXPECT_EQ(rig.clock.timer("时钟11")->period(), 30);
    for (int t = 2; t <= 10; ++t) EXPECT_EQ(rig.clock.timer("时钟" + std::to_string(t))->period(), 0) << t;
}

TEST(MainWindow, MenuBarInItsOrder) {
    AppRig rig;
    QStringList top;
    for (QAction* a : rig.window->menuBar()->actions()) top << a->text();
    // 语言 comes last, after the menus of the original layout.
    EXPECT_EQ(top, (QStringList{"文件", "编辑", "频选", "帮助", "语言"}));
    QStringList edit;
    for (QAction* a : rig.window->menuBar()->actions()[1]->menu()->actions()) edit << a->text();
    EXPECT_EQ(edit, (QStringList{"PPM", "S/D", "S/M"}));
    QMenu* help = rig.window->menuBar()->actions()[3]->menu();
    ASSERT_EQ(help->actions().size(), 1);
    EXPECT_EQ(help->actions()[0]->text(), "主题");
    EXPECT_TRUE(help->actions()[0]->menu()->actions()[0]->text().contains(MainWindow::kMakerAddress));
}

TEST(MainWindow, FitsAFullHdScreenWithoutScrolling) {
    AppRig rig;
    rig.window->resize(MainWindow::kDesignWidth, MainWindow::kDesignHeight + rig.window->menuBar()->sizeHint().height());
    rig.window->show();
    auto* area = rig.window->findChild<QWidget*>("clientScroll");
    ASSERT_NE(area, nullptr);
    EXPECT_LE(rig.window->frameGeometry().width(), 1920);
    EXPECT_LE(rig.window->frameGeometry().height(), 1080);
    auto* client = rig.window->findChild<QWidget*>("client");
    EXPECT_EQ(client->size(), QSize(MainWindow::kDesignWidth, MainWindow::kDesignHeight));
}

TEST(MainWindow, ChineseCaptionsRenderInASongFace) {
    AppRig rig;
    rig.window->show();
    for (const char* name : {"标签12", "标签27", "标签16"}) {
        SCOPED_TRACE(name);
        auto* l = rig.window->findChild<QLabel*>(QString::fromUtf8(name));
        ASSERT_NE(l, nullptr);
        const QFontInfo info(l->font());
        EXPECT_TRUE(QStringList({"SimSun", "宋体", "AR PL UMing CN", "AR PL UMing TW", "Noto Serif CJK SC"})
                        .contains(info.family()))
            << info.family().toStdString();
        EXPECT_EQ(info.pixelSize(), l->font().pixelSize());
        // Every character of the caption has a glyph: nothing is drawn as an empty box.
        const QFontMetrics metrics(l->font());
        for (const QChar c : l->text().trimmed())
            EXPECT_TRUE(metrics.inFont(c)) << QString(c).toStdString();
        // And the label really paints ink where the text stands.
        const QImage image = l->grab().toImage();
        int dark = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 100;
        EXPECT_GT(dark, 20);
    }
}

// What the window shows after the banner's moves (and the value boxes' repaints under their
// unit labels), each painted as the move's pass ends, is what a fresh drawing of the whole
// window shows: the labels and frames drawn from pictures leave nothing stale, as the
// banner passes behind the title and the link button, over the decoration, with its
// text's start in view, and when it jumps back to the start.
TEST(MainWindow, BannerMovesLeaveNoStalePixels) {
    AppRig rig;
    rig.start();
    rig.window->show();
    // The whole design, so that the link button and the decoration are on screen too.
    rig.window->resize(MainWindow::kDesignWidth, MainWindow::kDesignHeight + rig.window->menuBar()->sizeHint().height());
    QCoreApplication::processEvents();
    const auto onScreen = [&] { return rig.window->screen()->grabWindow(rig.window->winId()).toImage(); };
    const auto tick = [&](int ticks) {
        for (int i = 0; i < ticks; ++i) {
            rig.clock.advance(BannerScroller::kPeriodMs);
            QCoreApplication::processEvents();
        }
    };
    const auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        const QImage shown = onScreen();
        const QImage fresh = rig.window->grab().toImage().convertToFormat(shown.format());
        ASSERT_EQ(shown.size(), fresh.size());
        int stale = 0;
        QPoint first(-1, -1);
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (shown.pixel(x, y) != fresh.pixel(x, y) && stale++ == 0) first = QPoint(x, y);
        EXPECT_EQ(stale, 0) << "first at " << first.x() << "," << first.y() << " (banner at " << rig.window->banner()->x() << ")";
    };
    tick(3);
    check("after the first moves");
    // A value box repainted with its unit label over its corner at each move. (Set here,
    // not by readings, whose log lines come at the log boxes' own pace in real time.)
    for (int i = 0; i < 40; ++i) {
        rig.window->channel(i % 5 + 1).valueBox->setText(QString::number(1000 + 37 * i));
        tick(1);
    }
    check("after a second of moves and values");
    // Moves (unpainted) until the text's start has come out from behind the title, to
    // 300 px left of the band's start, then painted moves.
    const auto movesMade = [&] { return BannerScroller::kStartLeft - rig.app->banner().left(); };
    rig.clock.advance(static_cast<std::int64_t>(BannerScroller::kPeriodMs) * (340 - 3 - movesMade()));
    QCoreApplication::processEvents();
    tick(3);
    ASSERT_EQ(rig.window->banner()->x(), -300);
    check("with the text's start left of the title");
    // To the cycle's last move but one, then past the jump back, painting at each move.
    rig.clock.advance(static_cast<std::int64_t>(BannerScroller::kPeriodMs) *
                      (BannerScroller::kTicksPerCycle - 1 - movesMade()));
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.window->banner()->x(), BannerScroller::kStartLeft - (BannerScroller::kTicksPerCycle - 1));
    tick(3);
    check("after the jump back");
    EXPECT_EQ(rig.window->banner()->x(), BannerScroller::kRestartLeft - 1);
    // The check is of the pictures: the banner, the title and the unit labels paint from them.
    for (const char* name : {"标签22", "标签27", "标签6"}) {
        auto* label = dynamic_cast<PictureLabel*>(rig.window->findChild<QLabel*>(QString::fromUtf8(name)));
        ASSERT_NE(label, nullptr) << name;
        EXPECT_TRUE(label->lastPaintFromPicture()) << name;
    }
}

// A frame on its own (the bench's pace) is shown once the line has stayed quiet for
// longer than a USB adapter holds bytes, well within 20 ms of its last byte; a frame
// followed by the next one's start is shown at once; a frame followed by garbage at once
// never is.
TEST(LiveDisplay, AReadingAppearsWithinTwentyMillisecondsOfItsLastByte) {
    AppRig rig;
    rig.app->windowCreated();
    rig.feedWithoutPause({0xDB, 0xA9, 0x03, 0x01, 0x00});
    rig.clock.advance(5);  // the sixth byte in the adapter's next chunk
    rig.feedWithoutPause({0x64});
    rig.clock.advance(FrameAssembler::kQuietMs - 1);
    EXPECT_TRUE(rig.value(3).isEmpty());
    rig.clock.advance(1);
    EXPECT_EQ(rig.value(3), "+0.5");
    static_assert(FrameAssembler::kQuietMs <= 20, "a reading must show within 20 ms of its last byte");

    rig.feedWithoutPause({0xDB, 0xA9, 0x02, 0x01, 0x00, 0x64, 0xDB, 0xA9});
    EXPECT_EQ(rig.value(2), "+0.5");

    rig.clock.advance(100);  // the half frame behind it is cut short
    rig.feedWithoutPause({0xDB, 0xA9, 0x04, 0x01, 0x00, 0x64, 0x33});
    rig.clock.advance(100);
    EXPECT_TRUE(rig.value(4).isEmpty());
    EXPECT_EQ(rig.app->pipeline().assembler().framesDropped(), 2u);
}

// A frame for a channel the unit lacks (0, 6, 7) changes nothing the window shows: no
// value box, verdict bar or log line of the five columns.
TEST(LiveDisplay, AFrameForAChannelTheUnitLacksChangesNoColumn) {
    AppRig rig;
    rig.app->windowCreated();
    for (int k = 1; k <= 5; ++k) rig.frame(k, 1, 100);
    std::array<QString, 5> values, logs, verdicts;
    const auto snapshot = [&rig](std::array<QString, 5>& v, std::array<QString, 5>& l, std::array<QString, 5>& d) {
        for (int k = 1; k <= 5; ++k) {
            v[static_cast<std::size_t>(k - 1)] = rig.value(k);
            l[static_cast<std::size_t>(k - 1)] = rig.log(k);
            d[static_cast<std::size_t>(k - 1)] = rig.ch(k).verdictLabel->text();
        }
    };
    snapshot(values, logs, verdicts);
    for (const int unknown : {0, 6, 7}) rig.frame(unknown, 0, 65535);
    std::array<QString, 5> valuesAfter, logsAfter, verdictsAfter;
    snapshot(valuesAfter, logsAfter, verdictsAfter);
    EXPECT_EQ(valuesAfter, values);
    EXPECT_EQ(logsAfter, logs);
    EXPECT_EQ(verdictsAfter, verdicts);
    for (const QString& v : values) EXPECT_EQ(v, "+0.5");  // the readings before them
}

// An operator copying a value from its box keeps the selection while the clock gives the
// same value; a new value replaces it.
TEST(LiveDisplay, ASelectedValueStaysSelectedUntilTheValueChanges) {
    AppRig rig;
    rig.app->windowCreated();
    rig.frame(2, 1, 100);
    ASSERT_EQ(rig.value(2), "+0.5");  // painted: the user can select it now
    rig.ch(2).valueBox->selectAll();
    rig.frame(2, 1, 100);
    EXPECT_EQ(rig.value(2), "+0.5");
    EXPECT_EQ(rig.ch(2).valueBox->selectedText(), "+0.5");
    EXPECT_EQ(rig.log(2), QString(" 10:4:33...+0.5 S !!!\r\n").repeated(2));
    rig.frame(2, 1, 200);
    EXPECT_EQ(rig.value(2), "+1.0");
    EXPECT_FALSE(rig.ch(2).valueBox->hasSelectedText());
}

TEST(LiveDisplay, ReadingShowsValueVerdictAndLogLine) {
    AppRig rig;
    rig.app->windowCreated();
    ASSERT_EQ(rig.window->limitBox()->text(), "1.7");
    rig.frame(3, 1, 100);  // 61 tenths of a ppm: 0.5 s/day
    EXPECT_EQ(rig.value(3), "+0.5");
    EXPECT_EQ(AppRig::barColour(rig.ch(3).indicatorBar), QColor(Qt::blue));
    EXPECT_EQ(AppRig::barColour(rig.ch(3).verdictBar), QColor(Qt::green));
    EXPECT_EQ(rig.ch(3).verdictLabel->text(), "PASS");
    EXPECT_EQ(rig.log(3), " 10:4:33...+0.5 S !!!\r\n");

    rig.frame(1, 0, 16384);  // 86.4 s/day against 1.7
    EXPECT_EQ(rig.value(1), "-86.4");
    EXPECT_EQ(AppRig::barColour(rig.ch(1).verdictBar), QColor(Qt::red));
    EXPECT_EQ(rig.ch(1).verdictLabel->text(), "FAIL");
    EXPECT_EQ(rig.log(1), " 10:4:33..-86.4 S ×\r\n");

    rig.window->limitBox()->setText("100");
    rig.frame(1, 1, 16384);
    EXPECT_EQ(AppRig::barColour(rig.ch(1).verdictBar), QColor(Qt::yellow));
    EXPECT_EQ(rig.log(1), " 10:4:33..-86.4 S ×\r\n 10:4:33...+86.4 S !!!\r\n");
}

TEST(LiveDisplay, IndicatorFadesOnTheVirtualClock) {
    AppRig rig;
    rig.app->windowCreated();
    rig.frame(2, 1, 100);
    rig.clock.advance(500);
    rig.frame(2, 1, 200);
    rig.clock.advance(659);
    EXPECT_EQ(AppRig::barColour(rig.ch(2).indicatorBar), QColor(Qt::blue));
    rig.clock.advance(1);
    EXPECT_EQ(AppRig::barColour(rig.ch(2).indicatorBar), QColor(Qt::white));
    rig.clock.advance(1800);
    EXPECT_EQ(AppRig::barColour(rig.ch(2).indicatorBar), QColor(Qt::black));
    EXPECT_EQ(rig.value(2), "  ");
    EXPECT_EQ(rig.ch(2).verdictLabel->text(), "PASS");  // the verdict outlives the value
}

TEST(LiveDisplay, ChannelOneFadesAtStartWithoutData) {
    AppRig rig;
    rig.app->windowCreated();
    EXPECT_EQ(AppRig::barColour(rig.ch(1).indicatorBar), QColor());  // default look
    rig.clock.advance(660);
    EXPECT_EQ(AppRig::barColour(rig.ch(1).indicatorBar), QColor(Qt::white));
    rig.clock.advance(1800);
    EXPECT_EQ(AppRig::barColour(rig.ch(1).indicatorBar), QColor(Qt::black));
    EXPECT_EQ(rig.value(1), "  ");
    for (int k = 2; k <= 5; ++k) EXPECT_EQ(AppRig::barColour(rig.ch(k).indicatorBar), QColor()) << k;
}

TEST(LiveDisplay, LogKeepsUserTextAndAppendsAfterIt) {
    AppRig rig;
    rig.app->windowCreated();
    rig.ch(2).logBox->setText("batch 7");
    rig.frame(2, 1, 100);
    rig.frame(2, 1, 100);
    EXPECT_EQ(rig.log(2), "batch 7 10:4:33...+0.5 S !!!\r\n 10:4:33...+0.5 S !!!\r\n");
}

TEST(LiveDisplay, LogFollowsTheNewestLineUnlessTheUserScrolledUp) {
    AppRig rig;
    rig.app->windowCreated();
    rig.window->show();
    LogBox* box = rig.ch(4).logBox;
    // The bar takes the lines that came as the window paints.
    const auto painted = [&] { ASSERT_TRUE(rig.serveUntil([box] { return !box->drawingDue(); })); };
    for (int i = 0; i < 200; ++i) rig.frame(4, 1, 100);
    painted();
    QScrollBar* bar = box->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    bar->setValue(10);
    for (int i = 0; i < 50; ++i) rig.frame(4, 1, 100);
    painted();
    EXPECT_EQ(bar->value(), 10);
    bar->setValue(bar->maximum());
    rig.frame(4, 1, 100);
    painted();
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST(LiveDisplay, FirstLogBoxLimitsOnlyWhatTheUserTypes) {
    AppRig rig;
    rig.app->windowCreated();
    LogBox* first = rig.ch(1).logBox;
    first->setFocus();
    for (int i = 0; i < 250; ++i) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(first, &press);
    }
    EXPECT_EQ(first->text().size(), 200);
    LogBox* second = rig.ch(2).logBox;
    for (int i = 0; i < 250; ++i) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(second, &press);
    }
    EXPECT_EQ(second->text().size(), 250);
    // The program's own lines are never held back by the limit.
    rig.frame(1, 1, 100);
    EXPECT_TRUE(first->text().endsWith(" 10:4:33...+0.5 S !!!\r\n"));
}

// A limit the judgement cannot take as written is told in the status line while it stands
// in the box, with what it is judged as, and the note goes when the text is plain again.
TEST(LiveDisplay, ALimitBeyondTheJudgementsRangeIsToldInTheStatusLine) {
    AppRig rig;
    rig.app->windowCreated();
    const auto status = [&] { return rig.app->sidePanel().statusLine()->text(); };
    struct Case {
        const char* limit;
        const char* told;  // empty: nothing told
    };
    const Case cases[] = {
        {"1e30", "只能按 1 判定"},
        {"inf", "只能按 0 判定"},
        {"nan", "只能按 0 判定"},
        {"99999999999999999999999999999999999999999", "所有读数都会判为合格"},
        {"1.7", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        rig.window->limitBox()->setText(QString::fromUtf8(c.limit));
        if (*c.told)
            EXPECT_TRUE(status().contains(QString::fromUtf8(c.told))) << c.limit << ": " << status().toStdString();
        else
            EXPECT_FALSE(status().contains(QStringLiteral("上下限“"))) << c.limit << ": " << status().toStdString();
    }
    // Judged as the note says: 1e30 reads as 1, so 1.5 s/day fails.
    rig.window->limitBox()->setText(QStringLiteral("1e30"));
    rig.frame(2, 1, 284);  // 284 counts: 1.49... s/day, shown +1.4 or +1.5
    EXPECT_EQ(rig.ch(2).verdictLabel->text(), "FAIL");
}
