// SPDX-License-Identifier: GPL-3.0-or-later
// Text from outside on its way through the program: a serial pattern that would backtrack,
// formulas and control characters bound for a spreadsheet, bytes that are not UTF-8, limit
// texts beyond the judgement's range, and the status line's words for a refused TLS link.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/central/forwarder.h"
#include "core/judging/verdict.h"
#include "core/text/number_text.h"
#include "core/record/record_export.h"
#include "core/record/record_store.h"
#include "core/report/shift_report.h"
#include "core/text/hostile_text.h"
#include "core/units/serial_pattern.h"
#include "support/record_support.h"

using namespace clocktest;
using record_test::Db;
using record_test::TempDir;

namespace {

using namespace std::string_literals;

// ---- serial patterns ----

struct Backtracker {
    const char* pattern;
    std::string scan;
};

// Each of these takes a backtracking engine exponential time in the scan's length: at 34
// characters, hours. A finite automaton answers in microseconds.
const Backtracker kBacktrackers[] = {
    {"([A-Z0-9]+-?)+", std::string(33, 'A') + "x"},
    {"(a|aa)+b", std::string(40, 'a')},
    {"(a+)+$", std::string(40, 'a') + "!"},
    {"(.*a){20}", std::string(64, 'a') + "b"},
    {"([[:print:]]+)+Z", std::string(64, '!')},
};

TEST(SerialPatternTime, BacktrackingPatternsAnswerHostileScansAtOnce) {
    for (const Backtracker& b : kBacktrackers) {
        const auto pattern = SerialPattern::make(b.pattern);
        ASSERT_TRUE(pattern) << b.pattern;
        const auto start = std::chrono::steady_clock::now();
        const SerialPattern::Check check = pattern->check(b.scan);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(check.accepted) << b.pattern;
        EXPECT_NE(check.reason.find("没有采用"), std::string::npos) << check.reason;
        // The window's budget for anything a user does.
        EXPECT_LT(took, std::chrono::milliseconds(100)) << b.pattern;
    }
    // And what the patterns are for still works.
    EXPECT_TRUE(SerialPattern::make("([A-Z0-9]+-?)+")->check("SN-2026-000187").accepted);
    EXPECT_TRUE(SerialPattern::make("(a|aa)+b")->check("aaab").accepted);
}

struct Refused {
    const char* pattern;
    const char* why;
};

// What the automaton cannot do is refused when set, with the reason in plain words.
const Refused kRefused[] = {
    {"(SN)\\1", "反向引用"},
    {"SN(?=[0-9])", "前后断言"},
    {"A{2000}", "超过 1000"},
    {"CK[0-9", "方括号"},
    {"(CK", "圆括号"},
};

TEST(SerialPatternTime, WhatTheAutomatonCannotDoIsRefusedWithItsReason) {
    for (const Refused& r : kRefused) {
        std::string why;
        EXPECT_FALSE(SerialPattern::make(r.pattern, &why)) << r.pattern;
        EXPECT_NE(why.find("不是有效的正则表达式"), std::string::npos) << why;
        EXPECT_NE(why.find(r.why), std::string::npos) << r.pattern << ": " << why;
    }
}

// ---- text made valid and visible ----

struct Escape {
    std::string bytes;
    std::string stored;
    bool changed;
};

const Escape kEscapes[] = {
    {"1.7", "1.7", false},
    {"批次7", "批次7", false},
    {"C:\\bench", "C:\\bench", false},  // valid text keeps its backslashes as they are
    {"1.7\xC3\xEB", "1.7\\xC3\\xEB", true},
    {"\\\xFF", "\\\\\\xFF", true},  // once escaped, a backslash is doubled: the form reads back
    {"\xE6\x89", "\\xE6\\x89", true},  // a character cut short
    {"\xC0\xAF", "\\xC0\\xAF", true},  // an overlong '/'
    {"\xED\xA0\x80", "\\xED\\xA0\\x80", true},  // a surrogate
};

TEST(HostileText, BytesThatAreNotUtf8AreKeptInAnEscapedFormAndGoodTextUnchanged) {
    for (const Escape& e : kEscapes) {
        bool changed = !e.changed;
        EXPECT_EQ(escapedUtf8(e.bytes, &changed), e.stored) << e.stored;
        EXPECT_EQ(changed, e.changed) << e.stored;
        EXPECT_TRUE(isValidUtf8(escapedUtf8(e.bytes)));
    }
}

struct Shown {
    std::string text;
    std::string shown;
};

const Shown kShown[] = {
    {"SN-1", "SN-1"},
    {"A\0B"s, "A\\x00B"},
    {"A\nB\r\n", "A\\x0AB\\x0D\\x0A"},
    {"\tA", "\\x09A"},
    {"SN\xE2\x80\xAE" "321", "SNU+202E321"},       // right-to-left override
    {"\xE2\x81\xA6x\xE2\x81\xA9", "U+2066xU+2069"},  // an isolate and its end
    {"A\xC2\x85" "B", "AU+0085B"},                   // a C1 line end
    {"批次\x7F", "批次\\x7F"},
    {"1.7\xC3", "1.7\\xC3"},
};

TEST(HostileText, ControlAndDirectionCharactersAreShownAsWhatTheyAre) {
    for (const Shown& s : kShown) EXPECT_EQ(visibleText(s.text), s.shown) << s.shown;
}

// ---- CSV ----

struct Cell {
    std::string serial;
    std::string text;
    std::string limit;
    std::string serialCell;  // as a spreadsheet gets it, quotes of RFC 4180 removed
    std::string textCell;
    std::string limitCell;
};

const Cell kCells[] = {
    {"=HYPERLINK(\"http://x\",\"y\")", "-0.5", "1.7", "'=HYPERLINK(\"http://x\",\"y\")", "-0.5", "1.7"},
    {"+cmd|' /C calc'!A0", "+1.7", "=HYPERLINK(\"http://x\",\"y\")", "'+cmd|' /C calc'!A0", "+1.7",
     "'=HYPERLINK(\"http://x\",\"y\")"},
    {"@SUM(1)", "-12.0", "+1.7", "'@SUM(1)", "-12.0", "+1.7"},
    {"-1+1", "+0.0", "-2+3+cmd|' /C calc'!A0", "'-1+1", "+0.0", "'-2+3+cmd|' /C calc'!A0"},
    {"\tSN", "+3.5", "1.7", "\\x09SN", "+3.5", "1.7"},
    {"\rSN", "+3.5", "1.7", "\\x0DSN", "+3.5", "1.7"},
    {"SN\0" "7"s, "+3.5", "1.7", "SN\\x007", "+3.5", "1.7"},
    {"SN\n=1+1", "+3.5", "1.7", "SN\\x0A=1+1", "+3.5", "1.7"},
    {"SN\xE2\x80\xAE" "987", "+3.5", "1.7", "SNU+202E987", "+3.5", "1.7"},
    {"-5", "+3.5", "1.7", "'-5", "+3.5", "1.7"},  // a serial is text even when it looks like a number
};

// Readings with the cells above written into a real record, exported as the window's and
// the command line's CSV: a spreadsheet gets no formula, every row stays one line, a
// signed reading stays a number, and the record keeps the raw text.
TEST(HostileCsv, FormulaCellsAreNeutralisedByColumnAndSignedValuesStayNumbers) {
    TempDir dir;
    {
        RecordStore store(dir.path());
        ASSERT_EQ(store.open(1797112800000).fault, RecordFault::None);
        store.startSession(record_test::session(1797112800000));
        std::int64_t t = 1797112800000;
        for (const Cell& c : kCells) {
            RecordedReading r = record_test::reading(t += 1000, 1, c.text, Verdict::Pass, MeasureMode::SecondsPerDay,
                                                     c.limit);
            r.unitSerial = c.serial;
            store.append(r);
        }
        ASSERT_TRUE(store.commit());
        store.endSession(t + 1000);
    }
    const auto file = dir.path() / RecordStore::kFileName;
    const std::string csv = (dir.path() / "out.csv").string();
    ASSERT_TRUE(exportCsv(file, ExportSelection{}, csv).ok);
    const std::string bytes = record_test::readBytes(csv);
    // One header and one line per reading: no line end inside a cell.
    std::size_t lines = 0;
    for (const char ch : bytes) lines += ch == '\n';
    EXPECT_EQ(lines, std::size(kCells) + 1);
    const auto rows = record_test::parseCsv(bytes.substr(3));
    ASSERT_EQ(rows.size(), std::size(kCells) + 1);
    for (std::size_t i = 0; i < std::size(kCells); ++i) {
        const auto& row = rows[i + 1];
        ASSERT_EQ(row.size(), 17u);
        EXPECT_EQ(row[13], kCells[i].serialCell);
        EXPECT_EQ(row[9], kCells[i].textCell);
        EXPECT_EQ(row[11], kCells[i].limitCell);
    }
    // The raw text is the record's, byte for byte.
    Db db(file);
    EXPECT_EQ(db.value("SELECT unit_serial FROM readings WHERE seq = 7"), "SN\0" "7"s);
    EXPECT_EQ(db.value("SELECT unit_serial FROM readings WHERE seq = 1"), kCells[0].serial);

    // The units' CSV of the report holds the same serials, the same way.
    const std::string units = (dir.path() / "units.csv").string();
    ASSERT_TRUE(exportUnitsCsv(file, ExportSelection{}, units).ok);
    const std::string unitBytes = record_test::readBytes(units);
    for (const Cell& c : kCells) {
        const auto cell = c.serialCell.find_first_of(",\"") == std::string::npos
                              ? c.serialCell
                              : "\"" + [&] {
                                    std::string q;
                                    for (const char ch : c.serialCell) q += ch == '"' ? "\"\"" : std::string(1, ch);
                                    return q;
                                }() + "\"";
        EXPECT_NE(unitBytes.find("," + cell + ","), std::string::npos) << c.serialCell << "\n" << unitBytes;
    }
    for (const char* raw : {",=HYPERLINK", ",+cmd", ",@SUM", ",-1+1"})
        EXPECT_EQ(unitBytes.find(raw), std::string::npos) << raw;
}

// ---- the record takes only UTF-8 ----

TEST(HostileRecord, TextThatIsNotUtf8EntersTheRecordEscaped) {
    TempDir dir;
    RecordStore store(dir.path());
    ASSERT_EQ(store.open(1797112800000).fault, RecordFault::None);
    SessionInfo info = record_test::session(1797112800000);
    info.device = "/dev/ttyUSB\xFF";
    store.startSession(info);
    RecordedReading r = record_test::reading(1797112801000, 2, "+0.5", Verdict::Pass, MeasureMode::SecondsPerDay,
                                             "1.7\xC3\xEB");
    r.unitSerial = "SN\xB2\xE2";
    store.append(r);
    ASSERT_TRUE(store.commit());
    Db db(store.filePath());
    EXPECT_EQ(db.rows("SELECT limit_text, unit_serial FROM readings"),
              (std::vector<std::vector<std::string>>{{"1.7\\xC3\\xEB", "SN\\xB2\\xE2"}}));
    EXPECT_EQ(db.value("SELECT device FROM sessions"), "/dev/ttyUSB\\xFF");
}

// ---- limit texts ----

struct LimitCase {
    const char* text;
    const char* told;  // nullptr: nothing to tell
};

const LimitCase kLimits[] = {
    {"1.7", nullptr},
    {" 20 ", nullptr},
    {"", nullptr},  // no limit at all: its own rule
    {"２０", nullptr},
    {"+1.7", nullptr},
    {"1e30", "只能按 1 判定"},
    {"1E-3", "只能按 1 判定"},
    {"inf", "只能按 0 判定"},
    {"nan", "只能按 0 判定"},
    {"1.7abc", "只能按 1.7 判定"},
    {"1.7.3", "只能按 1.7 判定"},
    {"=HYPERLINK(\"http://x\")", "只能按 0 判定"},
    {"1000000000000000000000000000000000000000000", "所有读数都会判为合格"},
};

TEST(LimitText, TextsBeyondTheJudgementsRangeAreToldWhatTheyAreJudgedAs) {
    for (const LimitCase& c : kLimits) {
        const std::string note = limitTextNote(c.text);
        if (!c.told) {
            EXPECT_EQ(note, "") << c.text;
            continue;
        }
        EXPECT_NE(note.find(c.told), std::string::npos) << c.text << ": " << note;
        EXPECT_NE(note.find(visibleText(c.text)), std::string::npos) << note;
    }
}

// ---- the status line's causes ----

TEST(CentralStatusCause, FaultsThatNeedSomeoneNeverPromiseToPassByThemselves) {
    CentralStatus s;
    s.state = CentralState::Failing;
    s.server = "bench@db:5432/clocks";
    s.behind = 7;
    for (const CentralFault f : {CentralFault::SessionClash, CentralFault::Tls, CentralFault::Auth}) {
        s.fault = f;
        const std::string text = centralStatusText(s);
        EXPECT_EQ(text.find("恢复后"), std::string::npos) << text;
        EXPECT_NE(text.find("改好之前不转发"), std::string::npos) << text;
    }
    s.fault = CentralFault::SessionClash;
    EXPECT_NE(centralStatusText(s).find("本机的编号"), std::string::npos);
    s.fault = CentralFault::Unreachable;
    EXPECT_NE(centralStatusText(s).find("恢复后自动补发"), std::string::npos);

    // Readings the server refused stay said while everything else is forwarded.
    s = CentralStatus{};
    s.state = CentralState::UpToDate;
    s.server = "bench@db:5432/clocks";
    s.refused = 2;
    s.refusedSqlState = "22021";
    EXPECT_EQ(centralStatusText(s),
              "中央数据库 bench@db:5432/clocks：已全部转发；2 个读数服务器拒收（含有服务器不能存的字符，错误代码 "
              "22021），只留在本机记录中");
}

// A server that declines TLS answers the client's SSLRequest with the single byte 'N'
// (the PostgreSQL protocol's answer of a server built or set without SSL); libpq with
// sslmode=require then gives up. The bench must say that, not "cannot reach the server".
TEST(CentralStatusCause, ARefusedTlsLinkIsToldAsSuch) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof addr;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length), 0);
    std::thread server([listener] {
        for (int k = 0; k < 2; ++k) {
            const int c = ::accept(listener, nullptr, nullptr);
            if (c < 0) return;
            unsigned char request[8];
            if (::recv(c, request, sizeof request, MSG_WAITALL) == 8) {
                [[maybe_unused]] const auto n = ::send(c, "N", 1, MSG_NOSIGNAL);
            }
            ::close(c);
        }
    });
    TempDir dir;
    RecordStore store(dir.path());
    ASSERT_EQ(store.open(1797112800000).fault, RecordFault::None);
    CentralSettings settings;
    settings.url = "host=127.0.0.1 port=" + std::to_string(ntohs(addr.sin_port)) +
                   " dbname=clocks user=bench sslmode=require";
    settings.benchId = "bench-7";
    settings.connectTimeoutMs = 3000;
    CentralForwarder forwarder(settings, store.filePath());
    forwarder.start();
    CentralStatus s;
    for (int i = 0; i < 500 && (s = forwarder.status()).state != CentralState::Failing; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    forwarder.stop();
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    server.join();
    EXPECT_EQ(s.fault, CentralFault::Tls) << s.detail;
    const std::string text = centralStatusText(s);
    EXPECT_NE(text.find("加密连接"), std::string::npos) << text;
    EXPECT_EQ(text.find("连不上服务器"), std::string::npos) << text;
}

}  // namespace
