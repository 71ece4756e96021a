// SPDX-License-Identifier: GPL-3.0-or-later
// File names are bytes: a working directory whose name is not UTF-8 works like any other.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/app_rig.h"
#include "support/pty_pair.h"

using namespace clocktest;
using clocktest::testing::PtyPair;
using clocktest::testing::SteppingWallClock;
using clocktest::testing::VirtualClock;
namespace fs = std::filesystem;

namespace {

template <typename Pred>
bool waitFor(Pred done) {
    QDeadlineTimer deadline(5000);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(NonUtf8WorkingDirectory, FindsItsPortAndLimitsAndSavesIntoIt) {
    QTemporaryDir base;
    // 时钟 in GBK: CA B1 D6 D3, which is not valid UTF-8.
    const fs::path work = fs::path(QFile::encodeName(base.path()).toStdString()) / "\xCA\xB1\xD6\xD3";
    ASSERT_TRUE(fs::create_directory(work));
    const std::pair<const char*, LimitRecord> limits[] = {
        {"sx00.edb", {"PPM", "20"}}, {"sx01.edb", {"S/D", "1.7"}}, {"sx02.edb", {"S/M", "52"}}, {"sxx.edb", {"S/D", "1.7"}}};
    for (const auto& [name, record] : limits) std::ofstream(work / name, std::ios::binary) << serializeLimitRecord(record);
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    fs::create_symlink(pty.slavePath(), work / "COM3");

    VirtualClock clock;
    SteppingWallClock wall;
    QStringList messages;
    MainWindow window;
    AppServices services{clock,
                         wall,
                         [&messages](const QString& m) { messages << m; },
                         work,
                         work,  // the program's folder too, for the fixed copy of a log
                         [](const QString&) { return QString(); },
                         [](const QUrl&) {}};
    services.monotonicMs = [&clock] { return clock.now(); };
    ClockTestApp app(window, std::move(services));
    app.windowCreated();

    ASSERT_TRUE(app.serial().isOpen()) << app.serial().lastError().toStdString();
    EXPECT_EQ(window.limitBox()->text(), QStringLiteral("1.7"));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(' ').toStdString();
    // The port list's tool tip names the link in the folder, as far as a name can be shown.
    EXPECT_TRUE(window.portList()->itemData(2, Qt::ToolTipRole).toString().endsWith(QStringLiteral("/COM3")));

    ASSERT_TRUE(pty.write({0xDB, 0xA9, 0x02, 0x01, 0x00, 0x64}));  // +0.5 s/day on channel 2
    // The frame is held until the line falls quiet after it: once the paced reads have
    // found the line idle (in real time), the quiet interval on the test's clock.
    ASSERT_TRUE(waitFor([&] { return app.pipeline().assembler().pendingBytes() == 6; }));
    ASSERT_TRUE(waitFor([&] { return !app.serial().batching(); }));
    clock.advance(FrameAssembler::kQuietMs);
    app.showValues();  // as the next paint does
    EXPECT_EQ(window.channel(2).valueBox->text(), QStringLiteral("+0.5"));

    window.limitBox()->setText(QStringLiteral("2.5"));
    window.settingsSaveButton()->click();
    EXPECT_EQ(parseLimitRecord(readBytes(work / "sx01.edb")), (LimitRecord{"S/D", "2.5"}));
    EXPECT_EQ(parseLimitRecord(readBytes(work / "sxx.edb")), (LimitRecord{"S/D", "2.5"}));

    window.channel(2).saveButton->click();  // the dialog is cancelled: only the fixed copy
    EXPECT_EQ(readBytes(work / "\xE4\xBF\x9D\xE5\xAD\x98\xE7\x9A\x84\xE5\x86\x85\xE5\xAE\xB9.txt"),  // 保存的内容.txt
              " 10:4:33...+0.5 S !!!\r\n");
    EXPECT_TRUE(messages.isEmpty()) << messages.join(' ').toStdString();
}
