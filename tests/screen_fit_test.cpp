// SPDX-License-Identifier: GPL-3.0-or-later
// The window on a 1366 x 768 screen, the smallest common on bench PCs, and on a 1920 x 1080
// one, in both languages: Qt's offscreen platform is given screens of those sizes before it
// starts (see main below).
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QFontMetricsF>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/acquisition/measure_mode.h"
#include "shell/app/display_setup.h"
#include "shell/app/main_window.h"
#include "shell/display/log_box.h"
#include "shell/app/side_panel.h"
#include "support/app_rig.h"
#include "support/window_texts.h"

using namespace clocktest;
using clocktest::testing::AppRig;

namespace {

// The two screens the offscreen platform is given (see main below): the smallest common on
// bench PCs, and the usual one, side by side.
constexpr int kScreenWidth = 1366;
constexpr int kScreenHeight = 768;
constexpr int kLargeWidth = 1920;
constexpr int kLargeHeight = 1080;

QScreen* screenOf(int width) {
    for (QScreen* s : QGuiApplication::screens())
        if (s->availableSize().width() == width) return s;
    return nullptr;
}

struct Bench {
    int width, height;
    Language language;
};

std::string nameOf(const Bench& b) {
    return std::to_string(b.width) + "x" + std::to_string(b.height) + "_" + languageName(b.language);
}

class Screens : public ::testing::TestWithParam<Bench> {
protected:
    void SetUp() override { ASSERT_TRUE(useLanguage(GetParam().language)); }
    void TearDown() override { useLanguage(Language::Chinese); }
};

// The window in the language, on the screen, at the factor that fits it, shown.
void showOn(AppRig& rig, QScreen* screen, double scale) {
    rig.window->setScreen(screen);
    rig.window->setLayoutScale(scale);
    rig.window->show();
    QApplication::processEvents();
}

// The texts that do not fit, the log boxes' widest line among them: a log line keeps to
// one row, so the widest the program writes must fit the room inside the box's margins
// (4 px as designed) beside its scroll bar.
QStringList misfitsWithLogs(AppRig& rig, double scale) {
    QStringList out = clocktest::testing::misfits(*rig.window, {QStringLiteral("标签22")});
    for (int k = kFirstChannel; k <= kLastChannel; ++k) {
        const LogBox& log = rig.logBox(k);
        const double room = log.viewport()->width() - 2 * 4 * scale;
        const double width = QFontMetricsF(log.font()).horizontalAdvance(MainWindow::kWidestLogLine);
        if (width > room + 0.5)
            out << QStringLiteral("log %1: %2 px of line in %3").arg(k).arg(width).arg(room);
    }
    return out;
}

// Every mode's widest values on every channel, and a pass and a fail in each log.
void widestValues(AppRig& rig, MeasureMode mode) {
    rig.app->selectMode(mode);
    for (int k = kFirstChannel; k <= kLastChannel; ++k) {
        rig.frame(k, 1, 40 * k);
        rig.frame(k, k % 2, 65535);  // the count's end: 3999 PPM, 345.5 S/D, 10367 S/M; a fail
    }
}

}  // namespace

TEST_P(Screens, WholeWindowFitsAndEveryTextStaysInsideItsControl) {
    const Bench& bench = GetParam();
    QScreen* screen = screenOf(bench.width);
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->availableSize(), QSize(bench.width, bench.height));
    AppRig rig;
    rig.start();
    for (int k = kFirstChannel; k <= kLastChannel; ++k) {
        for (int i = 0; i < 20; ++i) rig.frame(k, i % 2, 40 * k + 150 * i);
    }
    rig.clock.advance(SidePanel::kStatusMs);

    const double scale = layoutScale(0, bench.width, bench.height);
    if (bench.width == kScreenWidth) {
        EXPECT_GE(scale, kMinFitScale);
        EXPECT_LT(scale, 1);
    } else {
        EXPECT_EQ(scale, 1);
    }
    showOn(rig, screen, scale);

    EXPECT_TRUE(screen->availableGeometry().contains(rig.window->frameGeometry()))
        << "window " << rig.window->frameGeometry().x() << "," << rig.window->frameGeometry().y() << " "
        << rig.window->frameGeometry().width() << " x " << rig.window->frameGeometry().height();
    // All of it shows: nothing to scroll to, the right-hand panel's far edge on the screen.
    auto* scroll = rig.window->findChild<QScrollArea*>(QStringLiteral("clientScroll"));
    EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
    QWidget* panel = rig.window->rightPanel();
    const QRect panelOnScreen(panel->mapToGlobal(QPoint(0, 0)), panel->size());
    EXPECT_LE(panelOnScreen.right(), screen->availableGeometry().right());

    if (scale < 1) {
        // Drawn smaller as a whole: texts too, not only the places of the controls.
        EXPECT_LT(QFontInfo(rig.ch(1).clearButton->font()).pixelSize(), 12);
        EXPECT_EQ(rig.ch(5).saveButton->width(), qRound((981 + 26) * scale) - qRound(981 * scale));
    }
    QStringList misfits = misfitsWithLogs(rig, scale);
    EXPECT_TRUE(misfits.isEmpty()) << misfits.join(QLatin1Char('\n')).toStdString();
    // The log lines keep to one row each, as at full size.
    EXPECT_TRUE(rig.log(3).contains(QStringLiteral("!!!")));
    // And they are legible: 9 px at least on the small screen, drawn dark. Drawn at a
    // fractional 8.4 px their darkest pixel was 91 of 255 (a minus read as "=").
    EXPECT_GE(QFontInfo(rig.logBox(1).font()).pixelSize(), 9);
    const QImage log = rig.logBox(1).viewport()->grab().toImage();
    int darkest = 255;
    for (int y = 0; y < log.height(); ++y)
        for (int x = 0; x < log.width(); ++x) darkest = std::min(darkest, qGray(log.pixel(x, y)));
    EXPECT_LT(darkest, 64);

    // The widest values each mode produces, in every value box.
    for (const MeasureMode mode : {MeasureMode::Ppm, MeasureMode::SecondsPerDay, MeasureMode::SecondsPerMonth}) {
        widestValues(rig, mode);
        misfits = misfitsWithLogs(rig, scale);
        EXPECT_TRUE(misfits.isEmpty()) << modeCaption(mode) << "\n" << misfits.join(QLatin1Char('\n')).toStdString();
    }
    EXPECT_EQ(rig.value(1), QStringLiteral("+10367"));
    EXPECT_EQ(rig.value(2), QStringLiteral("-10367"));
}

INSTANTIATE_TEST_SUITE_P(Benches, Screens,
                         ::testing::Values(Bench{kScreenWidth, kScreenHeight, Language::Chinese},
                                           Bench{kScreenWidth, kScreenHeight, Language::English},
                                           Bench{kLargeWidth, kLargeHeight, Language::Chinese},
                                           Bench{kLargeWidth, kLargeHeight, Language::English}),
                         [](const auto& param) { return nameOf(param.param); });

namespace {

class Scales : public ::testing::TestWithParam<Language> {
protected:
    void SetUp() override { ASSERT_TRUE(useLanguage(GetParam())); }
    void TearDown() override { useLanguage(Language::Chinese); }
};

}  // namespace

// Any factor from the smallest automatic one up to the design, chosen with --scale or
// fitted to another screen: no text leaves its control, and small text is set at whole
// pixels on the pixel grid (a fractional size draws it thin and grey).
TEST_P(Scales, EveryFactorFromSevenTenthsUpKeepsEveryTextInside) {
    for (const double scale : {0.7, 0.75, 0.8, 0.85, 0.9, 0.95}) {
        SCOPED_TRACE(scale);
        AppRig rig;
        rig.start();
        for (const MeasureMode mode : {MeasureMode::Ppm, MeasureMode::SecondsPerMonth}) widestValues(rig, mode);
        rig.clock.advance(SidePanel::kStatusMs);
        showOn(rig, screenOf(kLargeWidth), scale);
        const QStringList misfits = misfitsWithLogs(rig, scale);
        EXPECT_TRUE(misfits.isEmpty()) << misfits.join(QLatin1Char('\n')).toStdString();
        const QFont log = rig.logBox(1).font();
        EXPECT_GT(log.pixelSize(), 0) << "log text at a fractional size";
        EXPECT_EQ(log.hintingPreference(), QFont::PreferFullHinting);
        EXPECT_GE(log.pixelSize(), MainWindow::kMinLogPx);
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, Scales, ::testing::Values(Language::Chinese, Language::English),
                         [](const auto& param) { return std::string(languageName(param.param)); });

TEST(WindowScale, ChosenFactorsAgainstTheScreen) {
    EXPECT_DOUBLE_EQ(layoutScale(0, 1920, 1080), 1);
    EXPECT_DOUBLE_EQ(layoutScale(0, 1366, 768), 0.73);
    EXPECT_DOUBLE_EQ(layoutScale(0.8, 1920, 1080), 0.8);  // chosen: used even where it fits
    EXPECT_DOUBLE_EQ(layoutScale(2, 1366, 768), 1);       // 2 is Qt's own scale, set before start
}

int main(int argc, char** argv) {
    // The offscreen platform reads its screens from a file named on its option string.
    const std::string config = (std::filesystem::temp_directory_path() /
                                ("clocktest-screen-" + std::to_string(::getpid()) + ".json")).string();
    std::ofstream(config) << R"({"screens": [{"name": "bench", "x": 0, "y": 0, "width": )" << kScreenWidth
                          << R"(, "height": )" << kScreenHeight
                          << R"(, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}, {"name": "office", "x": )"
                          << kScreenWidth << R"(, "y": 0, "width": )" << kLargeWidth << R"(, "height": )" << kLargeHeight
                          << R"(, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QByteArray::fromStdString(config));
    QApplication app(argc, argv);
    std::filesystem::remove(config);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
