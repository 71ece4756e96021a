// SPDX-License-Identifier: GPL-3.0-or-later
// The window on a 1366 x 768 screen, the smallest common on bench PCs: Qt's offscreen
// platform is given a screen of that size before it starts (see main below).
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <cstdlib>
#include <fstream>
#include <string>

#include "shell/app/display_setup.h"
#include "shell/app/side_panel.h"
#include "support/app_rig.h"
#include "support/window_texts.h"

using namespace clocktest;
using clocktest::testing::AppRig;

namespace {

constexpr int kScreenWidth = 1366;
constexpr int kScreenHeight = 768;

class SmallScreen : public ::testing::TestWithParam<Language> {
protected:
    void SetUp() override { ASSERT_TRUE(useLanguage(GetParam())); }
    void TearDown() override { useLanguage(Language::Chinese); }
};

}  // namespace

TEST_P(SmallScreen, WholeWindowFitsAndEveryTextStaysInsideItsControl) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_EQ(screen->availableSize(), QSize(kScreenWidth, kScreenHeight));
    AppRig rig;
    rig.start();
    for (int k = kFirstChannel; k <= kLastChannel; ++k) {
        for (int i = 0; i < 20; ++i) rig.frame(k, i % 2, 40 * k + 150 * i);
    }
    rig.clock.advance(SidePanel::kStatusMs);

    const double scale = layoutScale(0, kScreenWidth, kScreenHeight);
    EXPECT_GE(scale, kMinFitScale);
    EXPECT_LT(scale, 1);
    rig.window->setLayoutScale(scale);
    rig.window->show();
    QApplication::processEvents();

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

    // Drawn smaller as a whole: texts too, not only the places of the controls.
    EXPECT_LT(QFontInfo(rig.ch(1).clearButton->font()).pixelSize(), 12);
    EXPECT_EQ(rig.ch(5).saveButton->width(), qRound((981 + 26) * scale) - qRound(981 * scale));
    const QStringList misfits = clocktest::testing::misfits(*rig.window, {QStringLiteral("标签22")});
    EXPECT_TRUE(misfits.isEmpty()) << misfits.join(QLatin1Char('\n')).toStdString();
    // The log lines keep to one row each, as at full size.
    EXPECT_TRUE(rig.log(3).contains(QStringLiteral("!!!")));
}

INSTANTIATE_TEST_SUITE_P(Languages, SmallScreen, ::testing::Values(Language::Chinese, Language::English),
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
                          << R"(, "height": )" << kScreenHeight << R"(, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QByteArray::fromStdString(config));
    QApplication app(argc, argv);
    std::filesystem::remove(config);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
