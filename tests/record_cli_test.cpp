// SPDX-License-Identifier: GPL-3.0-or-later
// clocktest-export run as a process on a record made by the store.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>

#include "core/record/record_export.h"
#include "core/record/record_store.h"
#include "core/text/gbk.h"
#include "support/record_support.h"

using namespace clocktest;
using namespace record_test;

namespace {

constexpr std::int64_t kT0 = 1797159845123;  // 2026-12-13T11:04:05.123Z, 19:04:05.123 at +08:00

// What one run of the tool left behind, read back after the process has ended.
struct ToolRun {
    // Stays -1 unless the tool exits by itself, so a run killed by a signal matches none of the
    // expected codes 0, 1 and 2.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the tool in dir; stdout and stderr go to files so neither pipe can fill up.
ToolRun runExport(const fs::path& dir, std::vector<std::string> args) {
    const fs::path outFile = dir / "stdout.txt", errFile = dir / "stderr.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
        // 120 here and 121 after a failed execv differ from the codes the tests expect of the
        // tool, so a failed launch shows as such. _exit ends the child without running the test
        // program's exit handlers or flushing its copied stdio buffers.
        if (::chdir(dir.c_str()) != 0) ::_exit(120);
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(err, 2);
        std::vector<char*> argv{const_cast<char*>(EXPORT_BINARY)};
        // execv wants writable char pointers. These point into the child's own copy of args, which
        // stays alive until the process image is replaced.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(EXPORT_BINARY, argv.data());
        ::_exit(121);
    }
    // Waiting comes before reading: only then are both output files complete.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ToolRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readBytes(outFile);
    run.err = readBytes(errFile);
    // Removed so that each run leaves only the record and the exports it was asked for in the
    // directory.
    fs::remove(outFile);
    fs::remove(errFile);
    return run;
}

// Gives each test its own directory holding a record of two sessions: three readings on channels 1
// and 2, then one on channel 3.
class ExportCli : public ::testing::Test {
protected:
    void SetUp() override {
        // The store is local to SetUp, so it is destroyed before a test body starts the tool on
        // the same file.
        RecordStore store(dir.path());
        ASSERT_EQ(store.open(kT0).fault, RecordFault::None);
        store.startSession(session(kT0));
        // The comma in the limit text forces the CSV export to quote the field.
        store.append(reading(kT0, 1, "+0.5", Verdict::Pass, MeasureMode::Ppm, "20,5"));
        store.append(reading(kT0 + 1000, 2, "-150", Verdict::Fail));
        store.commit();
        // The clear falls between channel 2's two readings: it empties that channel's log box and
        // splits its readings into two units.
        store.clearChannel(2, kT0 + 1500);
        store.append(reading(kT0 + 2000, 2, "+86.4", Verdict::Fail, MeasureMode::SecondsPerDay, "1.7"));
        store.endSession(kT0 + 60000);
        // Two minutes after kT0, so 19:06:05.123 local time.
        store.startSession(session(kT0 + 120000));
        store.append(reading(kT0 + 120000, 3, "+1"));
        store.commit();
    }
    TempDir dir;
};

}  // namespace

TEST_F(ExportCli, HelpExplainsTheCommandAndTheTimeForms) {
    const ToolRun run = runExport(dir.path(), {"--help"});
    EXPECT_EQ(run.exitCode, 0);
    for (const char* needle : {"--session N", "--last", "--from TIME --to TIME", "--channel K", "--csv FILE",
                               "--log FILE", "2026-12-13T19:04:05.123", "+08:00", "standard output"})
        EXPECT_NE(run.out.find(needle), std::string::npos) << needle;
}

TEST_F(ExportCli, WritesCsvAndLogsFromTheDefaultRecord) {
    // The last session's CSV on standard output.
    ToolRun run = runExport(dir.path(), {"--last", "--csv", "-"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(run.out.substr(0, 3), "\xEF\xBB\xBF");
    auto records = parseCsv(run.out.substr(3));
    // The header row and the session's single reading.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1][0], "2");
    EXPECT_EQ(records[1][3], "2026-12-13T19:06:05.123+08:00");

    // Session 1 by time range, local with an offset, to a file.
    run = runExport(dir.path(), {"--from", "2026-12-13T19:04:05+08:00", "--to", "2026-12-13T11:05:00Z", "--csv",
                                 "range.csv"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("3 readings written to range.csv"), std::string::npos) << run.err;
    records = parseCsv(readBytes(dir.path() / "range.csv").substr(3));
    // The range opens 123 ms before the first reading and closes at 11:05:00Z, before session 2
    // begins at 11:06:05.123Z. That leaves three readings plus the header.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[1][11], "20,5");

    // Channel 2's box at the end of session 1: cleared, then one line.
    run = runExport(dir.path(), {"--session", "1", "--channel", "2", "--log", "ch2.txt"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readBytes(dir.path() / "ch2.txt"), "  19:4:7..+86.4 S \xA1\xC1\r\n");

    run = runExport(dir.path(), {"--db", (dir.path() / RecordStore::kFileName).string(), "--session", "1",
                                 "--channel", "1", "--log", "-"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Dots pad the value to seven characters: three before +0.5 here, two before +86.4 above.
    // Comparing the whole output also shows that no message is mixed into the log.
    EXPECT_EQ(run.out, " 19:4:5...+0.5 PPM !!!\r\n");
}

TEST_F(ExportCli, MistakesGoToStandardErrorWithAFailingExit) {
    // Most cases name this existing file as their output, so a run that opened it before checking
    // its arguments would destroy the content compared below.
    writeBytes(dir.path() / "keep.csv", "keep");
    struct Case {
        std::vector<std::string> args;
        // 2 for a command line that is refused, 1 for a valid one whose session or record file
        // does not exist.
        int exitCode;
        const char* says;
    };
    const Case cases[] = {
        {{}, 2, "say what to export"},
        {{"--last"}, 2, "give one of --csv FILE, --log FILE, or --report FILE and/or --units FILE"},
        {{"--last", "--csv", "keep.csv", "--units", "keep.csv"}, 2, "give one of"},
        {{"--last", "--report", "-", "--units", "-"}, 2, "cannot both be -"},
        {{"--session", "7", "--units", "keep.csv"}, 1, "no session 7"},
        {{"--db", "missing.sqlite", "--last", "--report", "keep.csv"}, 1, "missing.sqlite: no record file"},
        {{"--last", "--log", "keep.csv"}, 2, "--log needs --channel"},
        {{"--last", "--session", "1", "--csv", "keep.csv"}, 2, "one of"},
        {{"--from", "2026-12-13", "--csv", "keep.csv"}, 2, "go together"},
        {{"--from", "13/12/2026", "--to", "2026-12-14", "--csv", "keep.csv"}, 2, "--from needs a time"},
        {{"--last", "--channel", "6", "--csv", "keep.csv"}, 2, "1 to 5"},
        {{"--last", "--bogus"}, 2, "unknown argument"},
        {{"--session", "7", "--csv", "keep.csv"}, 1, "no session 7"},
        {{"--db", "missing.sqlite", "--last", "--csv", "keep.csv"}, 1, "missing.sqlite: no record file"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        // Names the failing command, since all cases share the same checks.
        SCOPED_TRACE(line);
        const ToolRun run = runExport(dir.path(), c.args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(readBytes(dir.path() / "keep.csv"), "keep");
    }
}

TEST_F(ExportCli, UnitResultsGoToStandardOutput) {
    // The fixture's readings carry no serial: each channel's are an anonymous unit, named
    // after it, its result the full-resolution value of its last frame.
    const ToolRun run = runExport(dir.path(), {"--session", "1", "--units", "-"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ASSERT_TRUE(run.out.starts_with("\xEF\xBB\xBF"));
    const auto rows = parseCsv(run.out.substr(3));
    ASSERT_EQ(rows.size(), 4u);
    // The column order is pinned first because the checks below pick fields by index, such as 2
    // for unit_serial and 14 for result_value.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"mode", "limit_text", "unit_serial", "channels", "readings", "pass",
                                                 "fail", "first_local_time", "last_local_time", "min", "max", "mean",
                                                 "verdict", "anonymous", "result_value", "last_reading_local_time"}));
    EXPECT_EQ(rows[1][2], "通道1 #1");
    EXPECT_EQ(rows[2][2], "通道2 #1");
    EXPECT_EQ(rows[3][2], "通道2 #2");  // after channel 2's clear
    // -150 ppm: count 2458 (the smallest showing 150), 2458 · 62.5 / 1024 = 150.0244140625 ppm.
    EXPECT_EQ(rows[2][13], "1");
    // One count lower, 2457, would give about 149.96 ppm.
    EXPECT_EQ(rows[2][14], "-150.0244140625");
    // This unit has a single reading, so its last time and the time of its result coincide.
    EXPECT_EQ(rows[2][15], rows[2][8]);
}
