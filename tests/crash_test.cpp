// SPDX-License-Identifier: GPL-3.0-or-later
// What the record keeps when the program dies, and what the next start gives back.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/record/record_store.h"
#include "shell/acquisition/acquisition_chain.h"
#include "shell/app/side_panel.h"
#include "shell/display/paint_pacer.h"
#include "support/app_rig.h"
#include "support/event_hook.h"
#include "support/program_run.h"
#include "support/record_support.h"

using namespace clocktest;
using clocktest::testing::AppRig;
using clocktest::testing::EventHook;
namespace fs = std::filesystem;
using record_test::query;
using record_test::queryUntil;

namespace {

template <typename Pred>
bool waitFor(Pred done, int ms = 5000) {
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

fs::path recordOf(const fs::path& dir) { return dir / RecordStore::kFileName; }

// The running program holds the port's device open once its start-up steps have run.
bool holdsOpen(pid_t pid, const fs::path& device) {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        if (fs::read_symlink(fd.path(), ec) == device) return true;
    return false;
}

// What channel k's box shows, rebuilt from the record's rows of one session.
std::string linesFromRecord(const fs::path& dir, std::int64_t session, int k) {
    std::string text;
    for (const auto& r : query(recordOf(dir), "SELECT utc_ms, utc_offset_min, verdict, text, mode FROM readings "
                                              "WHERE session = " + std::to_string(session) +
                                                  " AND channel = " + std::to_string(k) + " ORDER BY seq")) {
        const MeasureMode mode = r[4] == "PPM" ? MeasureMode::Ppm
                                 : r[4] == "S/D" ? MeasureMode::SecondsPerDay
                                                 : MeasureMode::SecondsPerMonth;
        text += logLine(WallTime{std::stoll(r[0]), std::stoi(r[1])}.local(), r[2] == "FAIL" ? Verdict::Fail : Verdict::Pass,
                        r[3], modeUnit(mode));
    }
    return text;
}

// The i-th frame the test sends: every channel in turn, each frame's count its own.
struct Sent {
    int channel;
    int sign;
    int count;
};
Sent sentFrame(int i) { return {i % 5 + 1, i % 3 == 0 ? 0 : 1, (100 + 37 * i) % 40000}; }

}  // namespace

TEST(CrashRecovery, AKilledProgramKeepsEveryReadingAndTheNextStartRestoresTheBoxes) {
    clocktest::testing::ProgramDir where("clocktest-crash");
    ASSERT_TRUE(where.ok());
    const fs::path dir = where.dir;
    const int master = where.master;
    const pid_t pid = clocktest::testing::startProgram(where);
    ASSERT_NE(pid, 0);

    const auto fileSize = [&](const char* suffix) {
        std::error_code ec;
        const auto n = fs::file_size(fs::path(recordOf(dir).string() + suffix), ec);
        return ec ? std::uintmax_t{0} : n;
    };
    bool started = false;
    for (int i = 0; i < 300 && !started; ++i) {  // up to 30 s under the sanitizers
        started = holdsOpen(pid, where.slave);
        if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(started) << "the program never opened COM3";

    // Frames stream in small chunks while the program is killed in the middle of them.
    std::atomic<int> sent{0};
    std::atomic<bool> stop{false};
    // Non-blocking: once the program is dead nobody drains the terminal, and a blocked
    // write would never see the stop.
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    std::thread writer([&] {
        for (int i = 0; !stop && i < 100000; ++i) {
            const Sent f = sentFrame(i);
            const unsigned char bytes[6] = {0xDB, 0xA9, static_cast<unsigned char>(f.channel),
                                            static_cast<unsigned char>(f.sign), static_cast<unsigned char>(f.count >> 8),
                                            static_cast<unsigned char>(f.count & 0xFF)};
            ssize_t n = -1;
            while (!stop && (n = ::write(master, bytes, 6)) < 0 && errno == EAGAIN)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (n != 6) break;
            sent = i + 1;
            if (i % 8 == 7) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // Each commit writes at least one 4 KiB page to the write-ahead log. Meanwhile another
    // program reads the record, as clocktest-export does: that must not harm the writer
    // (a reader once found the record's shared-memory file unlocked, took it for unused
    // and truncated it, and the program died of SIGBUS at its next commit).
    for (int i = 0; i < 1500 && fileSize("-wal") < 256 * 1024; ++i) {
        query(recordOf(dir), "SELECT count(*) FROM readings");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // up to 30 s under the sanitizers
    }
    // Every SQLite connection holds a shared lock on byte 128 of the -shm file while it
    // has the file mapped; a reader finding no such lock takes the file for unused and
    // truncates it. Closing any descriptor of the file drops a process's locks on it, so
    // anything in the program that opens the file (a file dialog sniffing types) loses it.
    struct stat shm {};
    ASSERT_EQ(::stat((recordOf(dir).string() + "-shm").c_str(), &shm), 0);
    std::ifstream locks("/proc/locks");
    const std::string held = " " + std::to_string(pid) + " " + [&] {
        char dev[32];
        std::snprintf(dev, sizeof dev, "%02x:%02x:", major(shm.st_dev), minor(shm.st_dev));
        return std::string(dev);
    }() + std::to_string(shm.st_ino) + " 128 128";
    bool dmsHeld = false;
    for (std::string line; std::getline(locks, line);) dmsHeld = dmsHeld || line.find(held) != std::string::npos;
    EXPECT_TRUE(dmsHeld) << "the program does not hold its lock on the record's -shm file (" << held << ")";
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    stop = true;
    writer.join();
    close(master);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status << ": " << where.errors();

    // Every reading in the record is a frame that was sent, in the order it was sent, with
    // its true value: none invented, none skipped, seq without gaps.
    const auto rows = query(recordOf(dir), "SELECT seq, channel, sign_byte, count, text, mode FROM readings "
                                           "WHERE session = 1 ORDER BY seq");
    ASSERT_GE(rows.size(), 100u);
    ASSERT_LE(rows.size(), static_cast<std::size_t>(sent.load()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Sent f = sentFrame(static_cast<int>(i));
        const std::string magnitude = magnitudeText(static_cast<std::uint16_t>(f.count), MeasureMode::SecondsPerDay);
        ASSERT_EQ(rows[i], (std::vector<std::string>{std::to_string(i + 1), std::to_string(f.channel),
                                                     std::to_string(f.sign), std::to_string(f.count),
                                                     (f.sign == 1 ? "+" : "-") + magnitude, "S/D"}))
            << "reading " << i;
    }
    EXPECT_EQ(query(recordOf(dir), "SELECT ended_utc_ms FROM sessions WHERE id = 1")[0][0], "NULL");

    // The next start, in the same directory: the boxes come back as they were, first.
    fs::remove(dir / "COM3");
    {
        AppRig again(true, dir);
        again.app->windowCreated();
        for (int k = 1; k <= 5; ++k)
            EXPECT_EQ(again.log(k).toStdString(), linesFromRecord(dir, 1, k)) << "channel " << k;
        EXPECT_TRUE(again.app->sidePanel().statusLine()->text().contains(
            QStringLiteral("恢复了 %1 个读数").arg(rows.size())))
            << again.app->sidePanel().statusLine()->text().toStdString();
        EXPECT_EQ(query(recordOf(dir), "SELECT recovered_utc_ms IS NOT NULL FROM sessions WHERE id = 1")[0][0], "1");
        EXPECT_EQ(query(recordOf(dir), "SELECT restored_from FROM sessions WHERE id = 2")[0][0], "1");
        again.app->shutDown();
    }
    const std::string err = where.errors();
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    fs::remove_all(dir);
}

TEST(CrashRecovery, RestoredBoxesAreWhatTheSaveButtonWouldHaveWritten) {
    QString before[6];
    std::filesystem::path dir;
    QTemporaryDir keep;
    dir = keep.path().toStdString();
    {
        AppRig first(true, dir);
        first.app->windowCreated();
        first.frame(1, 1, 100);
        first.frame(2, 0, 16384);
        first.ch(2).clearButton->click();  // the box keeps a single space
        first.frame(2, 1, 1024);
        first.wall.time = {23, 59, 59};
        first.frame(5, 1, 3);
        first.app->selectMode(MeasureMode::Ppm);
        first.frame(1, 0, 16384);
        for (int k = 1; k <= 5; ++k) before[k] = first.log(k);
        // No shutDown(): the program dies here.
    }
    {
        AppRig second(true, dir);
        second.app->windowCreated();
        for (int k = 1; k <= 5; ++k) EXPECT_EQ(second.log(k), before[k]) << "channel " << k;
        EXPECT_EQ(second.log(2).left(1), QStringLiteral(" "));
        // Readings after the restart (which starts on S/D again) follow the restored lines;
        // the program then ends normally.
        second.frame(3, 1, 100);
        EXPECT_EQ(second.log(3), before[3] + QStringLiteral(" 10:4:33...+0.5 S !!!\r\n"));
        before[3] = second.log(3);
        second.app->shutDown();
    }
    {
        AppRig third(true, dir);
        third.app->windowCreated();
        for (int k = 1; k <= 5; ++k) EXPECT_TRUE(third.log(k).isEmpty()) << "channel " << k;
        EXPECT_FALSE(third.app->sidePanel().statusLine()->text().contains(QStringLiteral("恢复")));
    }
}

TEST(CrashRecovery, SessionExportFromThePanelIsTheRecordAsCsv) {
    AppRig rig;
    rig.app->windowCreated();
    rig.frame(1, 1, 100);
    rig.frame(4, 0, 16384);
    const QString file = QString::fromStdString((rig.path() / "export.csv").string());
    rig.exportAnswers << file;
    rig.app->sidePanel().exportButton()->click();
    ASSERT_TRUE(waitFor([&] { return !rig.messages.isEmpty(); }));
    EXPECT_EQ(rig.messages.last(), QStringLiteral("已导出 2 个读数到“%1”。").arg(file));

    std::ifstream in(file.toStdString(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string csv = s.str();
    ASSERT_TRUE(csv.starts_with("\xEF\xBB\xBF" "session,seq,utc_ms,local_time,"));
    std::vector<std::string> lines;
    std::stringstream rows(csv);
    for (std::string line; std::getline(rows, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find(",1,1,100,S/D,+0.5,0.5,1.7,PASS,\r"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(",4,0,16384,S/D,-86.4,-86.4,1.7,FAIL,\r"), std::string::npos) << lines[2];

    // Nothing to export without a record: said, not silent.
    AppRig off(true, {}, false);
    off.app->windowCreated();
    off.app->sidePanel().exportButton()->click();
    ASSERT_EQ(off.messages.size(), 1);
    EXPECT_TRUE(off.messages[0].startsWith(QStringLiteral("没有可导出的记录"))) << off.messages[0].toStdString();
}

// A reading reaches the screen only through a paint, and the window commits the record's
// open batch before any paint: a kill can take from the record nothing that was shown.
// Between two paints the readings of many chunks share one commit; a paint the window
// holds back until the screen's next refresh commits nothing until it happens.
TEST(CrashRecovery, NothingIsPaintedBeforeItIsInTheRecord) {
    AppRig rig;
    rig.app->windowCreated();
    rig.app->setCommitWait(std::chrono::seconds(30));  // never given up on a loaded machine
    rig.window->show();
    QCoreApplication::processEvents();
    const fs::path db = rig.app->recordFile();
    const std::string count = "SELECT count(*) FROM readings";
    // What the record held each time channel 2's log box painted.
    std::vector<std::string> recordedAtPaint;
    EventHook paints(rig.logBox(2).viewport(), QEvent::Paint,
                     [&] { recordedAtPaint.push_back(query(db, count).at(0).at(0)); });
    rig.clock.advance(1000);  // nothing painted for a while: the next paint comes at once
    // That second's sync asks the writer thread for a commit; a writer slow to answer it
    // would commit the frames below with it. It has answered once the sync is counted.
    for (QDeadlineTimer answered(30000); rig.app->recordState().syncs < 1 && !answered.hasExpired();)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(rig.app->recordState().syncs, 1u);
    rig.frame(1, 1, 100);
    rig.frame(2, 1, 200);
    EXPECT_EQ(query(db, count), (std::vector<std::vector<std::string>>{{"0"}}));
    rig.logBox(2).viewport()->repaint();  // the log line is on its way to the screen
    EXPECT_EQ(recordedAtPaint, (std::vector<std::string>{"2"}));

    // Within a refresh of that paint the next one waits, and commits nothing meanwhile.
    rig.clock.advance(1);
    rig.frame(2, 0, 300);
    QCoreApplication::processEvents();
    rig.logBox(2).viewport()->repaint();
    EXPECT_EQ(recordedAtPaint, (std::vector<std::string>{"2"}));
    EXPECT_EQ(query(db, count), (std::vector<std::vector<std::string>>{{"2"}}));
    rig.clock.advance(rig.app->paintPacer().intervalMs());
    EXPECT_EQ(recordedAtPaint, (std::vector<std::string>{"2", "3"}));

    // Nothing painted (a minimised window): the once-a-second sync commits.
    rig.frame(3, 1, 300);
    rig.clock.advance(AcquisitionChain::kSyncMs);
    EXPECT_EQ(queryUntil(db, count, {{"4"}}), (std::vector<std::vector<std::string>>{{"4"}}));
}
