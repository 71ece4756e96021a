// SPDX-License-Identifier: GPL-3.0-or-later
// `clocktest --headless`: the real program, without a display, on a pseudo-terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/limits/limit_store.h"
#include "core/record/record_export.h"
#include "core/record/record_store.h"
#include "support/frames.h"
#include "support/record_support.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

extern char** environ;

using namespace clocktest;
using clocktest::testing::frameBytes;
using clocktest::testing::PtyPair;
using clocktest::testing::TempDir;
namespace fs = std::filesystem;
using record_test::query;

namespace {

// Generous: under the sanitizers the program takes seconds to start.
constexpr int kWaitMs = 30000;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void copyLimitFiles(const fs::path& dir) {
    for (const char* f : {"sx00.edb", "sx01.edb", "sx02.edb", "sxx.edb"})
        fs::copy_file(fs::path(CLOCKTEST_DATA_DIR) / f, dir / f);
}

// The program in dir with the given arguments after --headless, its standard output on
// a pipe the test reads, standard error in a file, and no display of any kind in its
// environment.
class Headless {
public:
    // stdoutClosed: started as `clocktest --headless … >&-`.
    Headless(const fs::path& dir, std::vector<std::string> args, bool stdoutClosed = false)
        : errorFile_(dir / "stderr.txt") {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (stdoutClosed) posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
        else posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        args.insert(args.begin(), {PROGRAM_BINARY, "--headless"});
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> env;
        for (char** e = environ; *e; ++e) {
            const std::string_view v = *e;
            if (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=") || v.starts_with("QT_QPA_PLATFORM="))
                continue;
            env.push_back(*e);
        }
        env.push_back(nullptr);
        if (posix_spawn(&pid_, PROGRAM_BINARY, &actions, nullptr, argv.data(), env.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
    }
    ~Headless() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        closeOutput();
    }

    bool started() const { return pid_ > 0 && out_ >= 0; }
    int outputFd() const { return out_; }
    pid_t pid() const { return pid_; }

    // The next line of standard output, CR LF included; empty at the end of the output
    // or when none came in time.
    std::string line(int timeoutMs = kWaitMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string l = buffer_.substr(0, end + 1);
                buffer_.erase(0, end + 1);
                return l;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || out_ < 0) return {};
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return {};
            buffer_.append(chunk, static_cast<std::size_t>(n));
            all_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // Everything standard output carried, once the program has ended.
    std::string allOutput() {
        while (!line(1000).empty()) {
        }
        return all_;
    }
    void closeOutput() {
        if (out_ >= 0) ::close(out_);
        out_ = -1;
    }

    // Its exit status once it ends by itself or after the signal.
    int end(int signal = 0) {
        if (signal != 0) ::kill(pid_, signal);
        return wait();
    }
    int wait() {
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) return -1;
        pid_ = 0;
        return status;
    }
    // Waits until the program has ended by itself, up to ms; false when it is still running.
    bool endsWithin(int ms, int* status) {
        for (int waited = 0; waited < ms; waited += 20) {
            const pid_t r = ::waitpid(pid_, status, WNOHANG);
            if (r == pid_) {
                pid_ = 0;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    std::string errors() const { return readFile(errorFile_); }

    // The program has the device open.
    bool holds(const fs::path& device, int timeoutMs = kWaitMs) const {
        for (int waited = 0; waited < timeoutMs; waited += 50) {
            std::error_code ec;
            for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec))
                if (fs::read_symlink(fd.path(), ec) == device) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    fs::path errorFile_;
    pid_t pid_ = 0;
    int out_ = -1;
    std::string buffer_;
    std::string all_;
};

const std::string kHeader(kCsvHeader);

// One CSV row by the header's column names. The values here hold no quotes or commas.
std::map<std::string, std::string> parseRow(const std::string& line) {
    const auto split = [](std::string text) {
        if (text.size() >= 2 && text.ends_with("\r\n")) text.resize(text.size() - 2);
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
            fields.push_back(text.substr(start, comma - start));
        fields.push_back(text.substr(start));
        return fields;
    };
    const std::vector<std::string> names = split(kHeader);
    const std::vector<std::string> values = split(line);
    std::map<std::string, std::string> row;
    if (names.size() != values.size()) return row;
    for (std::size_t i = 0; i < names.size(); ++i) row[names[i]] = values[i];
    return row;
}

bool exitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

std::vector<unsigned char> bytesOf(std::initializer_list<std::vector<unsigned char>> parts) {
    std::vector<unsigned char> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::vector<unsigned char> frame(int channel, int sign, int count) {
    const auto f = frameBytes(channel, sign, count);
    return {f.begin(), f.end()};
}

struct Expected {
    int channel, sign, count;
    const char* text;
    double value;
    const char* verdict;
};

class HeadlessEnd : public ::testing::TestWithParam<int> {};

}  // namespace

// Each chunk's readings are on standard output before the next chunk is sent, as the
// export's rows; the signal ends the run with 0 and the session closed, and the export of
// that session is byte for byte what standard output carried, after its byte-order mark.
TEST_P(HeadlessEnd, PrintsEachReadingAsTheExportsRowAtOnceAndEndsCleanly) {
    TempDir dir("clocktest-headless");
    copyLimitFiles(dir.path());
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    Headless program(dir.path(), {"--device", pty.slavePath()});
    ASSERT_TRUE(program.started());
    ASSERT_EQ(program.line(), kHeader) << program.errors();

    // S/D against the factory limit of 1.7 s/day; a count is 625/1024 tenths of a ppm.
    const std::vector<std::pair<std::vector<unsigned char>, std::vector<Expected>>> chunks = {
        {frame(1, 1, 164), {{1, 1, 164, "+0.8", 0.8, "PASS"}}},
        // A frame for channel 7, which the unit lacks, and garbage between two readings
        // (the garbage costs the frame it follows at once: channel 7's, no reading).
        {bytesOf({frame(2, 0, 1024), frame(7, 1, 10), {0x00, 0x55, 0x17}, frame(3, 1, 328)}),
         {{2, 0, 1024, "-5.4", -5.4, "FAIL"}, {3, 1, 328, "+1.7", 1.7, "PASS"}}},  // equal to the limit passes
        {frame(4, 0, 348), {{4, 0, 348, "-1.8", -1.8, "FAIL"}}},
        {frame(5, 1, 0), {{5, 1, 0, "+0.0", 0.0, "PASS"}}},
    };
    int seq = 0;
    for (const auto& [bytes, readings] : chunks) {
        ASSERT_TRUE(pty.write(bytes));
        for (const Expected& e : readings) {
            const std::string line = program.line();
            ASSERT_FALSE(line.empty()) << "no row for channel " << e.channel << "\n" << program.errors();
            EXPECT_TRUE(line.ends_with("\r\n")) << line;
            auto row = parseRow(line);
            ASSERT_FALSE(row.empty()) << line;
            EXPECT_EQ(row["session"], "1");
            EXPECT_EQ(row["seq"], std::to_string(++seq));
            EXPECT_EQ(row["channel"], std::to_string(e.channel));
            EXPECT_EQ(row["sign_byte"], std::to_string(e.sign));
            EXPECT_EQ(row["count"], std::to_string(e.count));
            EXPECT_EQ(row["mode"], "S/D");
            EXPECT_EQ(row["text"], e.text);
            EXPECT_DOUBLE_EQ(std::stod(row["value"]), e.value);
            EXPECT_EQ(row["limit_text"], "1.7");
            EXPECT_EQ(row["verdict"], e.verdict);
            EXPECT_EQ(row["unit_serial"], "");
            EXPECT_TRUE(parseTimeText(row["local_time"]).has_value()) << row["local_time"];
        }
    }

    const int status = program.end(GetParam());
    const std::string err = program.errors();
    EXPECT_TRUE(exitedWith(status, 0)) << "status " << status << "\n" << err;
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    const std::string printed = program.allOutput();

    const fs::path record = dir.path() / RecordStore::kFileName;
    EXPECT_EQ(query(record, "SELECT ended_utc_ms IS NOT NULL, port, device FROM sessions WHERE id = 1"),
              (std::vector<std::vector<std::string>>{{"1", "", pty.slavePath()}}));
    ExportSelection session;
    session.kind = ExportSelection::Kind::Session;
    session.session = 1;
    const fs::path exported = dir.path() / "export.csv";
    const ExportResult result = exportCsv(record, session, exported.string());
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.readings, 5u);
    EXPECT_EQ(readFile(exported), "\xEF\xBB\xBF" + printed);
}

INSTANTIATE_TEST_SUITE_P(Signals, HeadlessEnd, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& signal) {
                             return std::string(signal.param == SIGTERM ? "Terminate"
                                                : signal.param == SIGINT ? "Interrupt"
                                                                         : "HangUp");
                         });

namespace {

struct ModeCase {
    const char* name;
    std::vector<std::string> args;
    // Limit files changed before the start: a file name and its limit, nullopt to remove it.
    std::vector<std::pair<std::string, std::optional<std::string>>> files;
    const char* mode;
    const char* limit;
    const char* text;  // of a reading of 10.0 ppm
    const char* verdict;
    const char* told;  // on standard error
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class HeadlessMode : public ::testing::TestWithParam<ModeCase> {};

}  // namespace

TEST_P(HeadlessMode, ModeAndLimitComeFromTheLimitFilesOrTheOptions) {
    const ModeCase& c = GetParam();
    TempDir dir("clocktest-headless-mode");
    copyLimitFiles(dir.path());
    for (const auto& [file, limit] : c.files) {
        fs::remove(dir.path() / file);
        if (limit) std::ofstream(dir.path() / file, std::ios::binary) << serializeLimitRecord({"", *limit});
    }
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--device", pty.slavePath()});
    Headless program(dir.path(), args);
    ASSERT_TRUE(program.started());
    ASSERT_EQ(program.line(), kHeader) << program.errors();
    ASSERT_TRUE(pty.write(frame(1, 1, 164)));  // 100 tenths: 10.0 ppm
    auto row = parseRow(program.line());
    EXPECT_EQ(row["mode"], c.mode);
    EXPECT_EQ(row["limit_text"], c.limit);
    EXPECT_EQ(row["text"], c.text);
    EXPECT_EQ(row["verdict"], c.verdict);
    EXPECT_TRUE(exitedWith(program.end(SIGTERM), 0));
    EXPECT_NE(program.errors().find(c.told), std::string::npos) << program.errors();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeadlessMode,
    ::testing::Values(
        // As the window starts: S/D, its limit from sx01.edb.
        ModeCase{"AsTheWindowStarts", {}, {{"sx01.edb", "0.9"}}, "S/D", "0.9", "+0.8", "PASS", "上下限 0.9（sx01.edb）"},
        ModeCase{"PpmFromItsFile", {"--mode", "ppm"}, {{"sx00.edb", "7.5"}}, "PPM", "7.5", "+10", "FAIL", "sx00.edb"},
        ModeCase{"SecondsPerMonthFromItsFile", {"--mode=sm"}, {}, "S/M", "52", "+25", "PASS", "sx02.edb"},
        ModeCase{"LimitOptionWinsOverTheFile", {"--limit", "0.5"}, {{"sx01.edb", "9"}}, "S/D", "0.5", "+0.8", "FAIL",
                 "（--limit）"},
        ModeCase{"BothOptionsEqualPasses", {"--mode", "PPM", "--limit", "10"}, {}, "PPM", "10", "+10", "PASS", "--limit"},
        // Judged against an empty limit, as the window does, and said so.
        ModeCase{"MissingLimitFile", {"--mode", "s/d"}, {{"sx01.edb", std::nullopt}}, "S/D", "", "+0.8", "FAIL",
                 "sx01.edb 读不出来"}),
    [](const ::testing::TestParamInfo<ModeCase>& c) { return std::string(c.param.name); });

namespace {

struct BadStart {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::vector<const char*> told;  // each on standard error
};

void PrintTo(const BadStart& c, std::ostream* os) { *os << c.name; }

class HeadlessBadStart : public ::testing::TestWithParam<BadStart> {};

}  // namespace

// A script is told at once and gets a non-zero status; nothing is printed and no record
// session is started.
TEST_P(HeadlessBadStart, SaysWhyAndExitsNonZero) {
    const BadStart& c = GetParam();
    TempDir dir("clocktest-headless-bad");
    copyLimitFiles(dir.path());
    Headless program(dir.path(), c.args);
    ASSERT_TRUE(program.started());
    int status = 0;
    ASSERT_TRUE(program.endsWithin(kWaitMs, &status)) << "still running: " << program.errors();
    EXPECT_TRUE(exitedWith(status, c.exitCode)) << "status " << status << "\n" << program.errors();
    const std::string err = program.errors();
    for (const char* told : c.told) EXPECT_NE(err.find(told), std::string::npos) << "missing “" << told << "” in\n" << err;
    EXPECT_EQ(program.allOutput(), "");
    EXPECT_FALSE(fs::exists(dir.path() / RecordStore::kFileName));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeadlessBadStart,
    ::testing::Values(
        BadStart{"MissingDevice", {"--device", "/nonexistent/ttyUSB9"}, 1,
                 {"/nonexistent/ttyUSB9", "找不到设备", "--wait"}},
        BadStart{"NotASerialPort", {"--device", "/dev/null"}, 1, {"/dev/null", "这不是串口设备"}},
        BadStart{"UnknownMode", {"--mode", "hz"}, 2, {"--mode", "“hz”"}},
        BadStart{"PortOutOfRange", {"--port", "COM9"}, 2, {"COM1 到 COM6"}},
        BadStart{"PortAndDevice", {"--port", "COM1", "--device", "/dev/null"}, 2, {"只能选一个"}},
        BadStart{"ValueMissing", {"--limit"}, 2, {"--limit 后面少了值"}},
        BadStart{"LimitLongerThanTheBox", {"--limit", std::string(257, '9')}, 2, {"256"}},
        BadStart{"UnknownOption", {"--frobnicate"}, 2, {"“--frobnicate”"}},
        // Limits beyond the judgement's range are refused, never read as another number.
        BadStart{"LimitWithAnExponent", {"--limit", "1e30"}, 2, {"“1e30”", "只能按 1 判定"}},
        BadStart{"LimitInfinite", {"--limit", "inf"}, 2, {"“inf”", "只能按 0 判定"}},
        BadStart{"LimitNotANumber", {"--limit", "nan"}, 2, {"“nan”"}},
        BadStart{"LimitBeyondAFloat", {"--limit", "1" + std::string(40, '0')}, 2, {"所有读数都会判为合格"}},
        BadStart{"LimitAFormula", {"--limit", "=HYPERLINK(\"http://x\",\"y\")"}, 2, {"=HYPERLINK"}}),
    [](const ::testing::TestParamInfo<BadStart>& c) { return std::string(c.param.name); });

// With --wait, a device that is not there yet is waited for as the window waits: the
// run starts, and the readings come once the link leads to the unit.
TEST(Headless, WaitsForADeviceThatAppearsLater) {
    TempDir dir("clocktest-headless-wait");
    copyLimitFiles(dir.path());
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    Headless program(dir.path(), {"--wait", "--port", "COM4"});
    ASSERT_TRUE(program.started());
    ASSERT_EQ(program.line(), kHeader) << program.errors();
    EXPECT_NE(program.errors().find("找不到设备"), std::string::npos) << program.errors();

    fs::create_symlink(pty.slavePath(), dir.path() / "COM4");
    ASSERT_TRUE(program.holds(pty.slavePath())) << program.errors();
    ASSERT_TRUE(pty.write(frame(2, 1, 164)));
    auto row = parseRow(program.line());
    EXPECT_EQ(row["channel"], "2");
    EXPECT_EQ(row["text"], "+0.8");
    EXPECT_TRUE(exitedWith(program.end(SIGTERM), 0)) << program.errors();
    EXPECT_NE(program.errors().find("COM4 → " + (dir.path() / "COM4").string() + "：已打开"), std::string::npos)
        << program.errors();
    EXPECT_EQ(query(dir.path() / RecordStore::kFileName, "SELECT port FROM sessions"),
              (std::vector<std::vector<std::string>>{{"COM4"}}));
}

// Another instance holds the record: the readings are still judged and printed, without
// a session or seq, and standard error says why they are not recorded.
TEST(Headless, ARecordHeldByAnotherInstanceIsToldAndReadingsStillPrint) {
    TempDir dir("clocktest-headless-held");
    copyLimitFiles(dir.path());
    RecordStore other(dir.path());
    ASSERT_EQ(other.open(0).fault, RecordFault::None);
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    Headless program(dir.path(), {"--device", pty.slavePath()});
    ASSERT_TRUE(program.started());
    ASSERT_EQ(program.line(), kHeader) << program.errors();
    ASSERT_TRUE(pty.write(frame(3, 0, 1024)));
    auto row = parseRow(program.line());
    EXPECT_EQ(row["session"], "");
    EXPECT_EQ(row["seq"], "");
    EXPECT_EQ(row["text"], "-5.4");
    EXPECT_EQ(row["verdict"], "FAIL");
    EXPECT_TRUE(exitedWith(program.end(SIGTERM), 0));
    EXPECT_NE(program.errors().find("记录文件被另一个程序实例占用"), std::string::npos) << program.errors();
}

// `clocktest --headless | head -3`: once the reader has gone, the run ends by itself,
// with the session closed and the reading that met the closed pipe in the record.
TEST(Headless, EndsCleanlyWhenTheReaderOfItsOutputGoes) {
    TempDir dir("clocktest-headless-pipe");
    copyLimitFiles(dir.path());
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    Headless program(dir.path(), {"--device", pty.slavePath()});
    ASSERT_TRUE(program.started());
    ASSERT_EQ(program.line(), kHeader) << program.errors();
    program.closeOutput();
    ASSERT_TRUE(pty.write(frame(1, 1, 164)));
    int status = 0;
    ASSERT_TRUE(program.endsWithin(kWaitMs, &status)) << program.errors();
    EXPECT_TRUE(exitedWith(status, 0)) << "status " << status << "\n" << program.errors();
    EXPECT_NE(program.errors().find("标准输出已关闭"), std::string::npos) << program.errors();
    EXPECT_EQ(query(dir.path() / RecordStore::kFileName, "SELECT ended_utc_ms IS NOT NULL, "
                                                          "(SELECT COUNT(*) FROM readings) FROM sessions"),
              (std::vector<std::vector<std::string>>{{"1", "1"}}));
}

// `clocktest --headless … | sleep 30`: a reader that takes nothing. The record takes every
// reading as it comes; standard output gets what it can; at the end the rest is counted
// on standard error, and the rows written plus those counted are every reading.
TEST(Headless, AStalledReaderNeverHoldsUpTheRecord) {
    TempDir dir("clocktest-headless-stall");
    copyLimitFiles(dir.path());
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    Headless program(dir.path(), {"--device", pty.slavePath()});
    ASSERT_TRUE(program.started());
    // The smallest pipe Linux gives: one page.
    ASSERT_GT(::fcntl(program.outputFd(), F_SETPIPE_SZ, 4096), 0);
    ASSERT_EQ(program.line(), kHeader) << program.errors();
    constexpr int kReadings = 4000;  // about 430 KB of rows: far past the pipe and the wait
    for (int chunk = 0; chunk < kReadings / 200; ++chunk) {
        std::vector<unsigned char> bytes;
        for (int i = 0; i < 200; ++i) {
            const auto f = frame(i % 5 + 1, 1, 100 + i);
            bytes.insert(bytes.end(), f.begin(), f.end());
        }
        ASSERT_TRUE(pty.write(bytes));
    }
    const fs::path record = dir.path() / RecordStore::kFileName;
    EXPECT_EQ(record_test::queryUntil(record, "SELECT count(*) FROM readings",
                                      {{std::to_string(kReadings)}}),
              (std::vector<std::vector<std::string>>{{std::to_string(kReadings)}}))
        << program.errors();
    const int status = program.end(SIGTERM);
    EXPECT_TRUE(exitedWith(status, 0)) << "status " << status << "\n" << program.errors();
    const std::string printed = program.allOutput();  // the header included
    std::size_t rows = 0;
    for (const char c : printed) rows += c == '\n';
    ASSERT_TRUE(printed.starts_with(kHeader));
    --rows;
    const std::size_t unwritten = kReadings - rows;
    EXPECT_GT(rows, 0u);
    EXPECT_GT(unwritten, 0u);
    EXPECT_NE(program.errors().find("有 " + std::to_string(unwritten) + " 行读数没有写到标准输出"), std::string::npos)
        << "rows written " << rows << "\n" << program.errors();
    EXPECT_EQ(query(record, "SELECT ended_utc_ms IS NOT NULL FROM sessions"),
              (std::vector<std::vector<std::string>>{{"1"}}));
}

// `clocktest --headless … >&-`: said as such, and the record is kept; the port never takes
// standard output's number.
TEST(Headless, AClosedStandardOutputIsToldAndReadingsStillRecorded) {
    TempDir dir("clocktest-headless-closed");
    copyLimitFiles(dir.path());
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    Headless program(dir.path(), {"--device", pty.slavePath()}, true);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.holds(pty.slavePath())) << program.errors();
    ASSERT_TRUE(pty.write(frame(1, 1, 164)));
    const fs::path record = dir.path() / RecordStore::kFileName;
    EXPECT_EQ(record_test::queryUntil(record, "SELECT count(*) FROM readings", {{"1"}}),
              (std::vector<std::vector<std::string>>{{"1"}}))
        << program.errors();
    EXPECT_TRUE(exitedWith(program.end(SIGTERM), 0)) << program.errors();
    EXPECT_NE(program.errors().find("标准输出是关闭的"), std::string::npos) << program.errors();
    // Nothing meant for standard output went into a file the program had open there.
    EXPECT_EQ(query(record, "PRAGMA integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}}));
    EXPECT_EQ(program.errors().find("写不进去"), std::string::npos) << program.errors();
}

// A limit file in another encoding and holding a formula: the record and standard output
// get the text as UTF-8 with the odd bytes escaped, the output cell is no formula, and
// standard error says both.
TEST(Headless, AHostileLimitFileIsKeptAsUtf8AndNeverAFormulaOnItsOutput) {
    TempDir dir("clocktest-headless-limit");
    copyLimitFiles(dir.path());
    std::ofstream(dir.path() / "sx01.edb", std::ios::binary | std::ios::trunc)
        << serializeLimitRecord({"", "=1+1\xC3\xEB"});
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    Headless program(dir.path(), {"--device", pty.slavePath()});
    ASSERT_TRUE(program.started());
    ASSERT_EQ(program.line(), kHeader) << program.errors();
    ASSERT_TRUE(pty.write(frame(1, 1, 164)));
    const std::string line = program.line();
    auto row = parseRow(line);
    EXPECT_EQ(row["limit_text"], "'=1+1\\xC3\\xEB") << line;
    EXPECT_EQ(row["verdict"], "FAIL");  // judged as the note says: against 0
    EXPECT_TRUE(exitedWith(program.end(SIGTERM), 0));
    const fs::path record = dir.path() / RecordStore::kFileName;
    EXPECT_EQ(query(record, "SELECT limit_text FROM readings"),
              (std::vector<std::vector<std::string>>{{"=1+1\\xC3\\xEB"}}));
    const std::string err = program.errors();
    EXPECT_NE(err.find("不是 UTF-8 的字节"), std::string::npos) << err;
    EXPECT_NE(err.find("只能按 0 判定"), std::string::npos) << err;
}

// The window checked channels 1, 3 and 4 before: 1 passed two hours ago, 3 failed, 4
// passed 26 hours ago. The headless recorder takes that past up from the record and flags
// as the window would, in its CSV and its record.
TEST(Headless, ChecksFromTheRecordFlagItsReadingsAsTheWindowDoes) {
    TempDir dir("clocktest-headless");
    copyLimitFiles(dir.path());
    std::ofstream(dir.path() / "clocktest-references.ini")
        << "[reference]\nserial=REF-1\ndeviation=+3.0\nunit=PPM\ndue=2099-12-31\n";
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    constexpr std::int64_t kHour = 3600000;
    {
        RecordStore store(dir.path());
        ASSERT_EQ(store.open(now - 30 * kHour).fault, RecordFault::None);
        store.startSession(record_test::session(now - 30 * kHour));
        const auto check = [](std::int64_t t, int channel, int count, BenchFlag flag, double bias) {
            RecordedReading r = record_test::frameReading(t, channel, count, MeasureMode::SecondsPerDay, "1.7", 1.7, "REF-1");
            r.benchFlag = flag;
            r.checkBias = bias;
            return r;
        };
        store.append(check(now - 26 * kHour, 4, 49, BenchFlag::CheckPass, 0.0));
        store.append(check(now - 3 * kHour, 1, 131, BenchFlag::CheckFail, 0.43));
        store.append(check(now - 2 * kHour, 1, 49, BenchFlag::CheckPass, 0.0));
        store.append(check(now - 2 * kHour, 3, 131, BenchFlag::CheckFail, 0.43));
        store.endSession(now - kHour);
    }
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    Headless program(dir.path(), {"--device", pty.slavePath()});
    ASSERT_TRUE(program.started());
    ASSERT_EQ(program.line(), kHeader) << program.errors();
    const std::map<int, std::string> expected = {
        {1, ""}, {2, "check_overdue"}, {3, "after_failed_check"}, {4, "check_overdue"}};
    for (const auto& [channel, flag] : expected) {
        ASSERT_TRUE(pty.write(frame(channel, 1, 164)));
        const std::string line = program.line();
        ASSERT_FALSE(line.empty()) << program.errors();
        auto row = parseRow(line);
        EXPECT_EQ(row["channel"], std::to_string(channel));
        EXPECT_EQ(row["bench_flag"], flag) << "channel " << channel;
        EXPECT_EQ(row["check_bias"], "");
    }
    EXPECT_TRUE(exitedWith(program.end(SIGTERM), 0)) << program.errors();
    EXPECT_EQ(query(dir.path() / RecordStore::kFileName,
                    "SELECT channel, coalesce(bench_flag, '') FROM readings WHERE session = 2 ORDER BY seq"),
              (std::vector<std::vector<std::string>>{
                  {"1", ""}, {"2", "check_overdue"}, {"3", "after_failed_check"}, {"4", "check_overdue"}}));
}

// Without a reference file nothing is checked: no flags, and nothing said about checks.
TEST(Headless, WithoutReferencesNoReadingIsFlagged) {
    TempDir dir("clocktest-headless");
    copyLimitFiles(dir.path());
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    Headless program(dir.path(), {"--device", pty.slavePath()});
    ASSERT_TRUE(program.started());
    ASSERT_EQ(program.line(), kHeader) << program.errors();
    ASSERT_TRUE(pty.write(frame(2, 1, 164)));
    EXPECT_EQ(parseRow(program.line())["bench_flag"], "");
    EXPECT_TRUE(exitedWith(program.end(SIGTERM), 0)) << program.errors();
    EXPECT_EQ(program.errors().find("校验"), std::string::npos) << program.errors();
}
