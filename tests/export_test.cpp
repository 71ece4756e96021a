// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "core/text/gbk.h"
#include "support/app_rig.h"
#include "support/stuck_writer_rescue.h"

using namespace clocktest;
using clocktest::testing::AppRig;
using clocktest::testing::StuckWriterRescue;
namespace fs = std::filesystem;

namespace {

// Presses a channel's save button in the running application and checks what reaches the disk. A
// save first writes a fixed copy, then asks for a file and writes the log there as well. The rig
// answers each dialog from the dialogAnswers queue, where an empty string cancels, and collects
// the messages shown. A failed fixed copy stays silent, while a failed chosen file is reported.
// The last two tests cover the scrolling banner and the link.
QByteArray readBytes(const QString& path) {
    QFile f(path);
    // The marker keeps a file that cannot be opened apart from an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

struct ExportRig : AppRig {
    ExportRig() { app->windowCreated(); }
    QString fixed() const { return QDir(programDir()).filePath(QStringLiteral("保存的内容.txt")); }
    QString file(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
    // A click runs its handlers before it returns, so the dialog is answered and the files can be
    // read right after this call.
    void clickSave(int k) { ch(k).saveButton->click(); }
};

}  // namespace

TEST(LogExport, WritesTheLogAsGbkBytesToBothFiles) {
    ExportRig rig;
    rig.frame(2, 1, 100);    // PASS against the S/D limit 1.7
    rig.frame(2, 0, 16384);  // FAIL
    rig.dialogAnswers << rig.file("批次1.txt");
    rig.clickSave(2);

    // The fail mark is the two bytes A1 C1 in GBK, where the log in memory has C3 97 in UTF-8. The
    // second frame argument gives the sign: 1 is plus, 0 is minus.
    const QByteArray expected(" 10:4:33...+0.5 S !!!\r\n 10:4:33..-86.4 S \xA1\xC1\r\n");
    EXPECT_EQ(readBytes(rig.fixed()), expected);
    EXPECT_EQ(readBytes(rig.file("批次1.txt")), expected);
    EXPECT_TRUE(rig.messages.isEmpty());
    // Nothing but the two files: no temporary file is left behind.
    QStringList files = QDir(rig.dir.path()).entryList(QDir::Files);
    // The record's database and any side files named after it are not part of the export, so they
    // are left out of the count.
    files.removeIf([](const QString& name) { return name.startsWith(QLatin1String("clocktest-records.sqlite")); });
    EXPECT_EQ(files.size(), 5);  // four limit files + the chosen one, beside the record
}

TEST(LogExport, ClearedLogSavesAsOneSpaceAndNextLineFollowsIt) {
    ExportRig rig;
    rig.frame(1, 1, 100);
    rig.ch(1).clearButton->click();
    // Clearing leaves one space and not an empty text, and that space is saved like any other log.
    EXPECT_EQ(rig.log(1), " ");
    rig.dialogAnswers << rig.file("empty.txt");
    rig.clickSave(1);
    EXPECT_EQ(readBytes(rig.fixed()), QByteArray(" "));
    EXPECT_EQ(readBytes(rig.file("empty.txt")), QByteArray(" "));
    rig.frame(1, 1, 100);
    // Two spaces: the one left by clearing and the one that starts every log line.
    EXPECT_TRUE(rig.log(1).startsWith("  10:4:33..."));
}

TEST(LogExport, LaterSaveReplacesTheFixedFile) {
    ExportRig rig;
    rig.frame(2, 1, 100);
    rig.frame(4, 0, 200);
    rig.dialogAnswers << rig.file("a.txt") << rig.file("b.txt");
    rig.clickSave(2);
    rig.clickSave(4);
    // Comparing as Latin-1 works only for a log in plain ASCII; a fail mark is two bytes in GBK
    // and would not match.
    EXPECT_EQ(QString::fromLatin1(readBytes(rig.fixed())), rig.log(4));
    EXPECT_EQ(QString::fromLatin1(readBytes(rig.file("a.txt"))), rig.log(2));
}

TEST(LogExport, CancelWritesOnlyTheFixedFileAndForgetsTheName) {
    ExportRig rig;
    rig.frame(2, 1, 100);
    rig.frame(3, 0, 300);
    // Answers are used in order, one for each dialog: channel 2, channel 3, then the cancel.
    rig.dialogAnswers << rig.file("chosen.txt") << rig.file("three.txt") << QString();
    rig.clickSave(2);
    rig.clickSave(3);
    rig.clickSave(3);  // cancelled
    EXPECT_EQ(QString::fromLatin1(readBytes(rig.file("chosen.txt"))), rig.log(2));
    EXPECT_EQ(QString::fromLatin1(readBytes(rig.fixed())), rig.log(3));
    // Clicked once more only to see which name the dialog offers after a cancel.
    rig.clickSave(3);
    // After the cancel, channel 3 is offered its own name again, not the file it chose before.
    EXPECT_EQ(rig.dialogShownWith, (QStringList{QStringLiteral("通道2日志.txt"), QStringLiteral("通道3日志.txt"),
                                                rig.file("three.txt"), QStringLiteral("通道3日志.txt")}));
    EXPECT_TRUE(rig.messages.isEmpty());
}

// Each channel's dialog opens on that channel's file: the last one it was saved to, or its
// own name before any. A save of one channel never offers another channel's file.
TEST(LogExport, EachChannelsDialogOffersThatChannelsFile) {
    ExportRig rig;
    struct Save {
        int channel;
        const char* answer;
        const char* offered;  // a bare name: the channel's own; else a file of the scratch folder
    };
    const Save saves[] = {
        {5, "five.txt", "通道5日志.txt"},
        {2, "two.txt", "通道2日志.txt"},  // not channel 5's file
        {5, "five-b.txt", "five.txt"},
        {1, "one.txt", "通道1日志.txt"},
        {2, "two.txt", "two.txt"},
        {5, "five-b.txt", "five-b.txt"},
    };
    for (const Save& s : saves) {
        // The count differs between channels, so a log that lands in another channel's file is
        // noticed.
        rig.frame(s.channel, 1, 100 * s.channel);
        rig.dialogAnswers << rig.file(s.answer);
        rig.clickSave(s.channel);
        const QString offered = QString::fromUtf8(s.offered).startsWith(QStringLiteral("通道"))
                                    ? QString::fromUtf8(s.offered)
                                    : rig.file(s.offered);
        // Stops the test here, since constLast() must not be called on an empty list.
        ASSERT_FALSE(rig.dialogShownWith.isEmpty());
        EXPECT_EQ(rig.dialogShownWith.constLast(), offered) << "channel " << s.channel;
        // Converted to GBK instead of compared as Latin-1, so a log with a fail mark would match
        // too.
        EXPECT_EQ(readBytes(rig.file(s.answer)), QByteArray::fromStdString(utf8ToGbk(rig.log(s.channel).toStdString())));
    }
    EXPECT_TRUE(rig.messages.isEmpty());
}

TEST(LogExport, ReadingsDuringTheDialogReachOnlyTheChosenFile) {
    ExportRig rig;
    rig.frame(5, 1, 100);
    // Adds a second line to the log while the dialog is still open.
    rig.whileDialogOpen = [&] { rig.frame(5, 1, 200); };
    rig.dialogAnswers << rig.file("late.txt");
    rig.clickSave(5);
    // One line, because the fixed copy is written before the dialog opens. The chosen file has
    // two, because the log's text is taken again after the answer.
    EXPECT_EQ(readBytes(rig.fixed()).count("\r\n"), 1);
    EXPECT_EQ(readBytes(rig.file("late.txt")).count("\r\n"), 2);
}

// The path is a function because some targets lie in the rig's scratch folder, which exists only
// once the test body runs.
struct FailingTarget {
    const char* name;
    QString (*path)(const ExportRig&);
};

class ChosenFileFailure : public ::testing::TestWithParam<FailingTarget> {};

TEST_P(ChosenFileFailure, ShowsAMessageNamingTheFileAndKeepsTheLog) {
    ExportRig rig;
    rig.frame(3, 1, 100);
    const QString before = rig.log(3);
    const QString target = GetParam().path(rig);
    rig.dialogAnswers << target;
    rig.clickSave(3);
    // Must hold before messages[0] is read below.
    ASSERT_EQ(rig.messages.size(), 1);
    EXPECT_TRUE(rig.messages[0].contains(target)) << rig.messages[0].toStdString();
    EXPECT_EQ(rig.log(3), before);
    EXPECT_EQ(QString::fromLatin1(readBytes(rig.fixed())), before);  // the fixed copy was still written
}

// Three ways to fail: /dev/full can be opened but refuses every write, a file cannot be created in
// a folder that does not exist, and a folder cannot be opened for writing.
INSTANTIATE_TEST_SUITE_P(
    Targets, ChosenFileFailure,
    ::testing::Values(FailingTarget{"DiskFull", [](const ExportRig&) { return QStringLiteral("/dev/full"); }},
                      FailingTarget{"DirectoryGone",
                                    [](const ExportRig& r) { return r.file("gone/log.txt"); }},
                      FailingTarget{"IsADirectory", [](const ExportRig& r) { return r.dir.path(); }}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(LogExport, DeviceTargetIsWrittenInPlaceNeverReplaced) {
    ExportRig rig;
    rig.frame(1, 1, 100);
    rig.dialogAnswers << QStringLiteral("/dev/full") << QStringLiteral("/dev/null");
    rig.clickSave(1);
    rig.clickSave(1);
    struct stat st {};
    // A save that writes a temporary file and renames it over the target would leave a regular
    // file in place of the device, so both must still be character devices.
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(rig.messages.size(), 1);  // /dev/full refuses, /dev/null takes it
}

TEST(LogExport, UnwritableProgramDirectoryStaysSilent) {
    ExportRig rig;
    QDir(rig.programDir()).removeRecursively();  // the fixed file cannot be written
    rig.frame(2, 1, 100);
    rig.dialogAnswers << rig.file("ok.txt");
    rig.clickSave(2);
    EXPECT_TRUE(rig.messages.isEmpty());
    EXPECT_EQ(QString::fromLatin1(readBytes(rig.file("ok.txt"))), rig.log(2));
}

TEST(LogExport, FifoWithoutAReaderIsAFailedSaveToldAsSuchAndNeverBlocks) {
    ExportRig rig;
    rig.frame(3, 1, 100);
    const QString fifo = rig.file("pipe.txt");
    // encodeName() gives the bytes Qt itself uses for file names, so the FIFO is made at the very
    // path that the save will open.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    rig.dialogAnswers << fifo;
    // Opening a FIFO for writing normally waits for a reader. The rescue has to be set up before
    // the click, because a stuck save would hold this thread; finish() returning true means that
    // it had to step in.
    StuckWriterRescue rescue(QFile::encodeName(fifo).toStdString());
    rig.clickSave(3);
    EXPECT_FALSE(rescue.finish()) << "the save blocked until a reader opened the FIFO";
    ASSERT_EQ(rig.messages.size(), 1);
    EXPECT_TRUE(rig.messages[0].startsWith(QStringLiteral("日志没有保存到文件“%1”").arg(fifo))) << rig.messages[0].toStdString();
    EXPECT_TRUE(rig.messages[0].contains(QStringLiteral("没有程序在接收"))) << rig.messages[0].toStdString();
    // The failed save must neither remove the FIFO nor put a file in its place.
    EXPECT_TRUE(fs::is_fifo(QFile::encodeName(fifo).toStdString()));
    EXPECT_EQ(QString::fromLatin1(readBytes(rig.fixed())), rig.log(3));
}

TEST(LogExport, FixedCopyThatIsAFifoNeverBlocksTheSave) {
    ExportRig rig;
    rig.frame(2, 1, 100);
    const std::string fixed = QFile::encodeName(rig.fixed()).toStdString();
    // Created before the first save, at the path where the fixed copy belongs.
    ASSERT_EQ(::mkfifo(fixed.c_str(), 0600), 0);
    rig.dialogAnswers << rig.file("ok.txt");
    StuckWriterRescue rescue(fixed);
    rig.clickSave(2);
    EXPECT_FALSE(rescue.finish()) << "the save blocked until a reader opened the FIFO";
    EXPECT_TRUE(rig.messages.isEmpty());  // the fixed copy fails silently, as always
    EXPECT_TRUE(fs::is_fifo(fixed));
    EXPECT_EQ(QString::fromLatin1(readBytes(rig.file("ok.txt"))), rig.log(2));
}

TEST(LogExport, FixedCopyIsNeverWrittenThroughALink) {
    ExportRig rig;
    rig.frame(2, 1, 100);
    // A link planted where the fixed copy goes, aimed at a file only root may write.
    const fs::path victim = rig.path() / "shadow";
    // The unnamed stream closes at the end of the statement, so the content is on disk before the
    // link is made.
    std::ofstream(victim) << "root:secret\n";
    const fs::path fixed = QFile::encodeName(rig.fixed()).toStdString();
    fs::create_symlink(victim, fixed);
    rig.dialogAnswers << rig.file("ok.txt");
    rig.clickSave(2);
    EXPECT_TRUE(rig.messages.isEmpty());
    // The target keeps its content, and the link itself is not replaced by a regular file either.
    // The chosen file is written all the same.
    EXPECT_EQ(readBytes(QString::fromStdString(victim.string())), QByteArray("root:secret\n"));
    EXPECT_TRUE(fs::is_symlink(fixed));
    EXPECT_EQ(fs::read_symlink(fixed), victim);
    EXPECT_EQ(QString::fromLatin1(readBytes(rig.file("ok.txt"))), rig.log(2));
}

TEST(LogExport, FixedCopyGoesToTheWorkingDirectoryWhenTheProgramsCannotTakeIt) {
    ExportRig rig;
    QDir(rig.programDir()).removeRecursively();
    rig.frame(2, 1, 100);
    rig.dialogAnswers << QString();  // cancelled: only the fixed copy is written
    rig.clickSave(2);
    EXPECT_TRUE(rig.messages.isEmpty());
    // The scratch folder is the working directory here, so the fallback copy has the fixed name
    // beside the rig's other files.
    EXPECT_EQ(QString::fromLatin1(readBytes(rig.file("保存的内容.txt"))), rig.log(2));
}

TEST(LogExport, StaleTemporaryFilesOfTheFixedCopyGoAtTheNextSave) {
    ExportRig rig;
    rig.frame(2, 1, 100);
    const QDir program(rig.programDir());
    // Only the first name ends in six characters, as a temporary file's does. The second has four,
    // so it counts as somebody else's file and must survive.
    for (const char* name : {".保存的内容.txt.k1ll3d", ".保存的内容.txt.kill"}) {
        QFile f(program.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("half a log");
    }
    rig.dialogAnswers << QString();
    rig.clickSave(2);
    // The names start with a dot, so without the Hidden flag a leftover would not be listed.
    EXPECT_EQ(program.entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{QStringLiteral(".保存的内容.txt.kill"), QStringLiteral("保存的内容.txt")}));
}

TEST(Banner, ScrollsOnePixelPerTickOnTheVirtualClock) {
    AppRig rig;
    EXPECT_EQ(rig.window->banner()->x(), 40);
    // One tick every 30 ms: ten ticks move the banner from 40 to 30.
    rig.clock.advance(300);
    EXPECT_EQ(rig.window->banner()->x(), 30);
    // The 5000th tick still moves and the 5001st jumps back to 64.
    rig.clock.advance(30 * 4991);  // 5001 ticks in all
    EXPECT_EQ(rig.window->banner()->x(), 64);
    EXPECT_EQ(rig.window->banner()->palette().color(QPalette::WindowText), QColor(Qt::blue));
    EXPECT_TRUE(rig.window->banner()->text().startsWith(QString(51, ' ') + QStringLiteral("欢迎")));
}

TEST(Link, ButtonAndContactLineOpenTheMakersAddress) {
    AppRig rig;
    rig.window->linkButton()->click();
    rig.window->contactAction()->trigger();
    // Checked first, because both entries are read by index below.
    ASSERT_EQ(rig.openedUrls.size(), 2);
    EXPECT_EQ(rig.openedUrls[0], QUrl(QStringLiteral("http://www.example.com")));
    EXPECT_EQ(rig.openedUrls[1], rig.openedUrls[0]);
}
