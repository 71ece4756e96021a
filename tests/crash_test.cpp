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

#include <algorithm>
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
#include "core/text/gbk.h"
#include "shell/acquisition/acquisition_chain.h"
#include "shell/app/serial_fields.h"
#include "shell/app/side_panel.h"
#include "shell/display/paint_pacer.h"
#include "support/app_rig.h"
#include "support/event_hook.h"
#include "support/program_run.h"
#include "support/record_support.h"
#include "support/x_display.h"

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

// One frame on the line, then the quiet after it by which the program knows it whole.
bool sendFrame(int master, int channel, int sign, int count) {
    const unsigned char bytes[6] = {0xDB, 0xA9, static_cast<unsigned char>(channel), static_cast<unsigned char>(sign),
                                    static_cast<unsigned char>(count >> 8), static_cast<unsigned char>(count & 0xFF)};
    const bool written = ::write(master, bytes, 6) == 6;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    return written;
}

// The real program on a virtual X display of its own, its port open and its window shown.
struct ProgramOnDisplay {
    clocktest::testing::XDisplay x;
    clocktest::testing::ProgramDir where;
    pid_t pid = 0;
    // The same window built in this process, for where its controls are.
    AppRig layout;

    explicit ProgramOnDisplay(const char* name) : where(name) {
        if (!x.ok() || !where.ok()) return;
        pid = clocktest::testing::startProgram(where, x.name());
        bool opened = false;
        for (int i = 0; i < 300 && pid != 0 && !opened; ++i) {  // up to 30 s under the sanitizers
            opened = holdsOpen(pid, where.slave);
            if (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!opened || !x.findWindow(pid, std::chrono::seconds(30))) pid = 0;
    }
    bool ok() const { return pid != 0; }
    fs::path record() const { return recordOf(where.dir); }
    bool click(const QWidget& like) { return x.clickLike(*layout.window, like); }

    // kill -9; true when it died of it.
    bool kill9() {
        if (::kill(pid, SIGKILL) != 0) return false;
        int status = 0;
        const bool reaped = waitpid(pid, &status, 0) == pid;
        close(where.master);
        return reaped && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
};

// What clocktest-export writes to its standard output.
std::string exportOutput(const std::string& arguments) {
    FILE* p = ::popen((std::string(EXPORT_BINARY) + " " + arguments + " 2>&1").c_str(), "r");
    if (!p) return "cannot run clocktest-export";
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
    return out;
}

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
    EXPECT_NE(lines[1].find(",1,1,100,S/D,+0.5,0.5,1.7,PASS,,,,0\r"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(",4,0,16384,S/D,-86.4,-86.4,1.7,FAIL,,,,0\r"), std::string::npos) << lines[2];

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

// A bench scanned with a scanner (keys through the X server into the real program), then
// the program killed: the next start puts each serial back in its field, says so, and the
// readings after the restart carry them into the record.
TEST(CrashRecovery, SerialsScannedBeforeAKillAreBackInTheirFieldsAndOnTheNextReadings) {
    ProgramOnDisplay run("clocktest-scan-crash");
    ASSERT_TRUE(run.x.ok()) << "no virtual X display (Xvfb)";
    ASSERT_TRUE(run.ok()) << "the program did not open COM3 or show its window: " << run.where.errors();
    const std::vector<std::string> serials{"CK20260001", "CK20260002", "CK20260003", "CK20260004", "CK20260005"};

    // Click the first field once, then scan the five units in turn.
    ASSERT_TRUE(run.click(*run.layout.app->sidePanel().serialFields().field(1)));
    for (const std::string& code : serials) ASSERT_TRUE(run.x.scan(code));
    std::vector<std::vector<std::string>> scanned;
    for (int k = 1; k <= 5; ++k) scanned.push_back({std::to_string(k), serials[static_cast<std::size_t>(k - 1)]});
    ASSERT_EQ(queryUntil(run.record(), "SELECT channel, serial FROM serial_scans WHERE session = 1 ORDER BY rowid", scanned),
              scanned);
    // The readings before the kill carry them.
    for (int k = 1; k <= 5; ++k) ASSERT_TRUE(sendFrame(run.where.master, k, 1, 100 * k));
    ASSERT_EQ(queryUntil(run.record(), "SELECT channel, unit_serial FROM readings WHERE session = 1 ORDER BY seq", scanned),
              scanned);
    ASSERT_TRUE(run.kill9()) << run.where.errors();

    fs::remove(run.where.dir / "COM3");
    AppRig again(true, run.where.dir);
    again.app->windowCreated();
    for (int k = 1; k <= 5; ++k)
        EXPECT_EQ(again.app->sidePanel().serialFields().field(k)->text().toStdString(), serials[static_cast<std::size_t>(k - 1)])
            << "channel " << k;
    const QString status = again.app->sidePanel().statusLine()->text();
    EXPECT_TRUE(status.contains(QStringLiteral("通道 1、2、3、4、5 的序列号已从记录恢复"))) << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("恢复了 5 个读数"))) << status.toStdString();
    // Readings after the restart, each channel's unit as it was scanned before the kill.
    for (int k = 5; k >= 1; --k) again.frame(k, 0, 50 * k);
    std::vector<std::vector<std::string>> after;
    for (int k = 5; k >= 1; --k) after.push_back({std::to_string(k), serials[static_cast<std::size_t>(k - 1)]});
    again.app->shutDown();  // commits them
    EXPECT_EQ(query(again.app->recordFile(), "SELECT channel, unit_serial FROM readings WHERE session = 2 ORDER BY seq"),
              after);
    const std::string err = run.where.errors();
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    fs::remove_all(run.where.dir);
}

// 清屏 clicked and then undone with Ctrl+Z in the real program, which is then killed: the
// box after the restart and the exported log both hold the lines the clear had taken away
// and the box showed again.
TEST(CrashRecovery, AClearUndoneBeforeAKillLeavesItsLinesInTheRestoredBoxAndTheExportedLog) {
    ProgramOnDisplay run("clocktest-undo-crash");
    ASSERT_TRUE(run.x.ok()) << "no virtual X display (Xvfb)";
    ASSERT_TRUE(run.ok()) << "the program did not open COM3 or show its window: " << run.where.errors();
    const auto count = [&](const std::string& sql) { return query(run.record(), sql).at(0).at(0); };
    for (const int c : {100, 16384, 1024}) ASSERT_TRUE(sendFrame(run.where.master, 2, 1, c));
    ASSERT_TRUE(sendFrame(run.where.master, 4, 0, 300));  // another box, not cleared
    ASSERT_EQ(queryUntil(run.record(), "SELECT count(*) FROM readings", {{"4"}}), (std::vector<std::vector<std::string>>{{"4"}}));

    ASSERT_TRUE(run.click(*run.layout.ch(2).clearButton));
    ASSERT_EQ(queryUntil(run.record(), "SELECT channel, last_seq, undone_order FROM clears", {{"2", "4", "NULL"}}),
              (std::vector<std::vector<std::string>>{{"2", "4", "NULL"}}));
    ASSERT_TRUE(run.click(*run.layout.logBox(2).viewport()));
    ASSERT_TRUE(run.x.key("ctrl+z"));
    ASSERT_EQ(queryUntil(run.record(), "SELECT undone_order IS NOT NULL FROM clears", {{"1"}}),
              (std::vector<std::vector<std::string>>{{"1"}}));
    ASSERT_TRUE(sendFrame(run.where.master, 2, 0, 2048));  // after the undo
    ASSERT_EQ(queryUntil(run.record(), "SELECT count(*) FROM readings", {{"5"}}), (std::vector<std::vector<std::string>>{{"5"}}));
    ASSERT_TRUE(run.kill9()) << run.where.errors();
    EXPECT_EQ(count("SELECT ended_utc_ms IS NULL FROM sessions WHERE id = 1"), "1");

    // Every line of channel 2 is in its box, as if it had never been cleared.
    const std::string all = linesFromRecord(run.where.dir, 1, 2);
    ASSERT_EQ(std::count(all.begin(), all.end(), '\n'), 4);
    // The log as the 保存 button writes it: GBK.
    EXPECT_EQ(exportOutput("--db '" + run.record().string() + "' --session 1 --channel 2 --log -"), utf8ToGbk(all));
    fs::remove(run.where.dir / "COM3");
    AppRig again(true, run.where.dir);
    again.app->windowCreated();
    EXPECT_EQ(again.log(2).toStdString(), all);
    EXPECT_EQ(again.log(4).toStdString(), linesFromRecord(run.where.dir, 1, 4));
    again.app->shutDown();
    fs::remove_all(run.where.dir);
}

// The real program stopped (SIGSTOP, as a debugger, a frozen desktop or a suspended VM
// stops it) while a unit goes on sending: the frames that piled up in the terminal are all
// kept, each stamped when it was read, and every one of them, and no other, is marked as
// read from a backlog so that nobody takes their common time for the time they were sent.
TEST(CrashRecovery, FramesThatPiledUpWhileTheProgramStoodStillAreKeptAndMarked) {
    clocktest::testing::ProgramDir where("clocktest-stall");
    ASSERT_TRUE(where.ok());
    const pid_t pid = clocktest::testing::startProgram(where);
    ASSERT_NE(pid, 0);
    bool started = false;
    for (int i = 0; i < 300 && !started; ++i) {  // up to 30 s under the sanitizers
        started = holdsOpen(pid, where.slave);
        if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(started) << "the program never opened COM3";

    // 100 frames/s, a unit's pace; each frame unlike its neighbours, so the record says which was which.
    int sent = 0;
    const auto sendFor = [&](std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until) {
            const Sent f = sentFrame(sent);
            const unsigned char bytes[6] = {0xDB, 0xA9, static_cast<unsigned char>(f.channel),
                                            static_cast<unsigned char>(f.sign), static_cast<unsigned char>(f.count >> 8),
                                            static_cast<unsigned char>(f.count & 0xFF)};
            ASSERT_EQ(::write(where.master, bytes, 6), 6);
            ++sent;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    const auto recorded = [&] {
        return std::stoi(query(recordOf(where.dir), "SELECT count(*) FROM readings")[0][0]);
    };
    const auto waitRecorded = [&](int n) {
        for (int i = 0; i < 300 && recorded() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return recorded();
    };

    sendFor(std::chrono::milliseconds(1000));
    ASSERT_EQ(waitRecorded(sent), sent);
    const int beforeStop = sent;
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    sendFor(std::chrono::milliseconds(3000));  // about 300 frames, 1 800 bytes wait in the terminal
    const int duringStop = sent - beforeStop;
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    // The backlog taken in before the line goes on, so that no later frame shares its read.
    ASSERT_EQ(waitRecorded(sent), sent) << where.errors();
    // Frames at the line's pace after the resume: not a backlog.
    sendFor(std::chrono::milliseconds(1000));
    ASSERT_EQ(waitRecorded(sent), sent) << where.errors();

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(where.master);

    const auto rows = query(recordOf(where.dir), "SELECT seq, channel, sign_byte, count, backlog, utc_ms "
                                                 "FROM readings WHERE session = 1 ORDER BY seq");
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(sent));
    std::int64_t firstMarked = 0, lastMarked = 0;
    for (int i = 0; i < sent; ++i) {
        const auto& r = rows[static_cast<std::size_t>(i)];
        const Sent f = sentFrame(i);
        ASSERT_EQ((std::vector<std::string>{r[0], r[1], r[2], r[3]}),
                  (std::vector<std::string>{std::to_string(i + 1), std::to_string(f.channel), std::to_string(f.sign),
                                            std::to_string(f.count)}))
            << "reading " << i;
        const bool inStop = i >= beforeStop && i < beforeStop + duringStop;
        EXPECT_EQ(r[4], inStop ? "1" : "0") << "reading " << i << " of " << beforeStop << " + " << duringStop;
        if (inStop) {
            const std::int64_t t = std::stoll(r[5]);
            if (firstMarked == 0) firstMarked = t;
            lastMarked = t;
        }
    }
    // The backlog is read in one wake: its readings share the moment it was read, which
    // is why they must be marked.
    EXPECT_LT(lastMarked - firstMarked, 200) << "marked readings span " << lastMarked - firstMarked << " ms";
    const std::string err = where.errors();
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    fs::remove_all(where.dir);
}

// The window tells of a stall where the operator looks: when, how long, how many readings
// carry the moment they were read instead of the moment they were sent.
TEST(Stall, TheStatusLineTellsWhenTheProgramStoodStillHowLongAndHowManyReadingsItMarked) {
    AppRig rig;
    rig.start();
    for (int i = 0; i < 5; ++i) rig.frame(i % 5 + 1, 1, 100 + i);
    rig.clock.advance(100);
    const QLabel* status = rig.app->sidePanel().statusLine();
    EXPECT_FALSE(status->text().contains(QStringLiteral("停顿"))) << status->text().toStdString();

    // 62.5 s stopped at 100 frames/s: 6 250 frames, 37 500 bytes, read in full chunks.
    rig.wall.time = LocalTime{10, 5, 36};
    rig.stoppedMs += 62500;
    std::vector<std::uint8_t> backlog;
    for (int i = 0; i < 6250; ++i) {
        const auto f = clocktest::testing::frameBytes(i % 5 + 1, 0, 200 + i % 1000);
        backlog.insert(backlog.end(), f.begin(), f.end());
    }
    for (std::size_t at = 0; at < backlog.size(); at += ReadingPipeline::kBacklogChunk)
        rig.feedWithoutPause(backlog.data() + at, std::min(ReadingPipeline::kBacklogChunk, backlog.size() - at));
    rig.clock.advance(FrameAssembler::kQuietMs + 1000);  // the quiet that confirms the last frame; a status refresh

    const std::string text = status->text().toStdString();
    // The stall runs from the program's last wake, the last frame 100 ms before it stopped.
    EXPECT_NE(text.find("10:05:36 程序停顿了 62.6 秒，其间积压的 6250 个读数时间为读取时刻，已在记录中标为积压"),
              std::string::npos)
        << text;
    rig.app->shutDown();
    EXPECT_EQ(query(rig.path() / RecordStore::kFileName, "SELECT count(*), sum(backlog) FROM readings")[0],
              (std::vector<std::string>{"6255", "6250"}));
}
