// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/limits/limit_store.h"
#include "core/limits/mode_selection.h"
#include "support/temp_dir.h"
#include "support/without_root.h"

using namespace clocktest;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace clocktest {

// Tests the limit record format, the choice of a mode, and loading and saving of limits, mostly
// against real files in a temporary directory. FakeHost takes the place of the window: the store
// and the selector change it, and each change goes into one log. The helpers load, save and select
// call the code under test and then append the user's messages to that same log, so comparing one
// list checks control changes, messages and their order together. Permission tests do the same
// work in a child process and compare a text report in the parent.
const char* outcomeName(SaveOutcome outcome) {
    switch (outcome) {
    case SaveOutcome::NotAttempted: return "NotAttempted";
    case SaveOutcome::NotOpened: return "NotOpened";
    case SaveOutcome::Written: return "Written";
    case SaveOutcome::WriteFailed: return "WriteFailed";
    }
    // Reached only by a value outside the four enumerators. With no default in the switch, a
    // compiler that warns about unhandled enumerators can point here when one is added.
    return "?";
}

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to sit in this namespace and
// not among the file-local helpers. describe() also prints results through it, so two different
// results must keep giving different texts, or the permission tests could no longer tell them
// apart.
void PrintTo(const SaveResult& result, std::ostream* os) {
    *os << "{mode file " << outcomeName(result.modeFile) << ", settings file " << outcomeName(result.settingsFile)
        << "}";
}

// PrintToString puts quotes around the text and escapes control characters, so stray blanks, CR or
// NUL bytes show up in a failure message.
void PrintTo(const LimitRecord& record, std::ostream* os) {
    *os << "{" << ::testing::PrintToString(record.field1) << ", " << ::testing::PrintToString(record.field2) << "}";
}

}  // namespace clocktest

namespace {

// Far above the store's read bound, so a loader that read whole files would show. The files of
// this size are sparse and cost hardly any disk space.
constexpr off_t kFiftyMegabytes = 50 * 1024 * 1024;

// What the tests expect for one mode. The name becomes part of a test name, so it must be unique
// and hold only letters, digits or underscores.
struct ModeRow {
    const char* name;
    MeasureMode mode;
    std::string caption;
    std::string file;
    std::string loadMessage;
    std::string saveMessage;
};

// The order sx00, sx01, sx02 matters: the save tests keep the old contents in an array in that
// order and compare before[i] with the file of kModes[i]. Load and save texts are separate columns
// because they differ in letter case for two modes, such as Ksd on loading and KSD on saving.
const ModeRow kModes[] = {
    {"Ppm", MeasureMode::Ppm, "PPM", "sx00.edb", "打开32KPPM数据库失败！", "打开32KPPM数据库失败！"},
    {"SecondsPerDay", MeasureMode::SecondsPerDay, "S/D", "sx01.edb", "打开32Ksd数据库失败！", "打开32KSD数据库失败！"},
    {"SecondsPerMonth", MeasureMode::SecondsPerMonth, "S/M", "sx02.edb", "打开32Ksm数据库失败！",
     "打开32KSM数据库失败！"},
};
// Kept outside the mode rows because the same text is expected whichever mode is checked, and also
// when none is.
const std::string kSettingsMessage = "打开上下限数据库失败！";

// Texts a user may type into the limit box, chosen to break a careless format.
const std::vector<std::string> kOddTexts = {
    "",          " 1.7 ",         "\t0.5\t",    "\\",       "1\\",        "\\n",          "\\\\r",
    "a\nb",      "\r\n",          "\r",         "\n\n",     "±0.5 秒/天", "=1=",          "[record]",
    "; comment", "field2=9",      "\xEF\xBB\xBF" "20",      "\xFF\xFE",   std::string("a\0b", 3),
};

// An empty optional equals none of the three modes, so the flags stay at their defaults. The tests
// without a mode depend on that meaning nothing is checked.
RadioStates radiosFor(std::optional<MeasureMode> mode) {
    RadioStates radios;
    if (mode == MeasureMode::Ppm) radios.ppm = true;
    if (mode == MeasureMode::SecondsPerDay) radios.secondsPerDay = true;
    if (mode == MeasureMode::SecondsPerMonth) radios.secondsPerMonth = true;
    return radios;
}

// Stands in for the window and keeps every call that changes it, in order.
class FakeHost : public SettingsHost {
public:
    // Tests assign this directly to set a starting mode; that leaves no log entry, unlike
    // setRadioChecked.
    RadioStates radioStates;
    // A direct assignment plays the part of the user typing. Only setLimitText, the route of the
    // code under test, is logged.
    std::string limit;
    std::vector<std::string> log;

    RadioStates radios() const override { return radioStates; }
    // Changes just the one flag and does not clear its neighbours, so the selector has to uncheck
    // the other two itself for the states to end up right.
    void setRadioChecked(MeasureMode mode, bool checked) override {
        log.push_back((checked ? "check " : "uncheck ") + std::string(modeCaption(mode)));
        switch (mode) {
        case MeasureMode::Ppm: radioStates.ppm = checked; break;
        case MeasureMode::SecondsPerDay: radioStates.secondsPerDay = checked; break;
        case MeasureMode::SecondsPerMonth: radioStates.secondsPerMonth = checked; break;
        }
    }
    void setUnitText(std::string_view unit) override { log.push_back("unit " + std::string(unit)); }
    std::string limitText() const override { return limit; }
    // An empty text is logged as "limit " with the trailing blank, which is why expected logs
    // contain that entry when the box is emptied.
    void setLimitText(const std::string& text) override {
        log.push_back("limit " + text);
        limit = text;
    }
};

// What the window tells the user after each step, kept in the host's log as the window
// would show it: after the step's changes to the controls.
void tellNotice(FakeHost& host, const std::string& notice) {
    // An empty notice means there is nothing to tell. Skipping it keeps a successful step from
    // adding a message entry.
    if (!notice.empty()) host.log.push_back("message " + notice);
}
// The outcome holds no text here; loadNotice makes it from the outcome and the checked mode. Since
// the notice is added after the store returns, "limit " comes before "message ..." in the log.
LoadOutcome load(LimitStore& store, FakeHost& host) {
    const LoadOutcome outcome = store.loadLimit();
    tellNotice(host, loadNotice(outcome, currentMode(host.radios())));
    return outcome;
}
// One save can yield two notices, one for each file. They are logged in the order saveNotices
// gives them, and the tests expect the mode file's first.
SaveResult save(LimitStore& store, FakeHost& host) {
    const SaveResult result = store.saveSettings();
    for (const std::string& notice : saveNotices(result, currentMode(host.radios()))) tellNotice(host, notice);
    return result;
}
// Uses the requested mode for the notice and not the one read back from the radios, so a wrong
// radio state cannot hide behind a matching message.
LoadOutcome select(ModeSelector& selector, FakeHost& host, MeasureMode mode) {
    const LoadOutcome outcome = selector.selectMode(mode);
    tellNotice(host, loadNotice(outcome, mode));
    return outcome;
}

// Fixes the constructor argument so that a fixture can hold the directory as a plain
// default-constructed member.
class TempDir : public clocktest::testing::TempDir {
public:
    TempDir() : clocktest::testing::TempDir("limits_test") {}
};

// Throws on failure, so a test cannot go on with a setup file that was not made. A failed open
// leaves the stream in a failed state, on which write does nothing, so the check at the end
// catches that too.
void writeBytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened reads as an empty string without an error, so it shows up as a
// mismatch against an expected record.
std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

LimitRecord readRecord(const fs::path& path) { return parseLimitRecord(readBytes(path)); }

// Uses the same serializer as the expectations do. The format itself is pinned by the literal text
// in WritesTheDocumentedLayoutWithEscapes; without that test, a change of format would pass
// unnoticed in many others.
void writeRecord(const fs::path& path, const LimitRecord& record) { writeBytes(path, serializeLimitRecord(record)); }

// A file of the given size that takes no disk space, with bytes placed at offset.
void writeSparse(const fs::path& path, off_t size, std::string_view bytes, off_t offset) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The steps stop at the first failure. ftruncate extends the empty file with a hole that reads
    // as zero bytes, then pwrite fills in the bytes at the offset. For empty bytes pwrite returns
    // 0, which equals the size, so that case counts as success.
    const bool ok = fd >= 0 && ::ftruncate(fd, size) == 0 &&
                    ::pwrite(fd, bytes.data(), bytes.size(), offset) == static_cast<ssize_t>(bytes.size());
    // Closed before the throw below, so a failed setup does not leak the descriptor.
    if (fd >= 0) ::close(fd);
    if (!ok) throw std::runtime_error("cannot write " + path.string());
}

// Sorted because directory iteration has no defined order. Names starting with a dot and entries
// of other types are listed too, so a temporary file left by a save breaks a comparison.
std::vector<std::string> entries(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Has to stay in sorted order, since it is compared directly with the result of entries().
const std::vector<std::string> kAllFiles = {"sx00.edb", "sx01.edb", "sx02.edb", "sxx.edb"};

// The settings file starts as a copy of the S/D record. Tests that must tell its caption apart
// from that default write their own record over it.
void writeFactoryDefaults(const fs::path& directory) {
    writeRecord(directory / "sx00.edb", {"PPM", "20"});
    writeRecord(directory / "sx01.edb", {"S/D", "1.7"});
    writeRecord(directory / "sx02.edb", {"S/M", "52"});
    writeRecord(directory / "sxx.edb", {"S/D", "1.7"});
}

// GoogleTest builds a new fixture for each test, so files, log and radio states never carry over
// from one to the next.
class LimitStoreTest : public ::testing::Test {
protected:
    fs::path file(std::string_view name) const { return dir.path() / name; }
    // The log reduced to its messages, for tests where the control changes do not matter. The 8 is
    // the length of "message " with its blank.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& entry : host.log)
            if (entry.starts_with("message ")) out.push_back(entry.substr(8));
        return out;
    }

    // Members are built in the order of declaration: the store takes the directory's path and the
    // host, and the selector takes the host and the store. Moving one above something it takes
    // would pass on an object not yet constructed.
    TempDir dir;
    FakeHost host;
    LimitStore store{dir.path(), host};
    ModeSelector selector{host, store};
};

// WithParamInterface adds the parameter to the existing fixture, so these tests keep its
// directory, host and store.
class LimitStoreModeTest : public LimitStoreTest, public ::testing::WithParamInterface<ModeRow> {};

// Parameters print as their names in test output.
template <class Case>
void printCase(const Case& c, std::ostream* os) {
    *os << c.name;
}
// Needed for readable output: without a PrintTo, GoogleTest would print such a struct as raw
// bytes.
void PrintTo(const ModeRow& row, std::ostream* os) { printCase(row, os); }

template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& test) {
    // Becomes the last part of the test name, as in
    // LimitFiles/LimitStoreBadFileTest.LoadsWithoutCrashOrHang/Empty.
    return test.param.name;
}

}  // namespace

// ---- the record format ----

TEST(LimitRecordFormat, WritesTheDocumentedLayoutWithEscapes) {
    // Spelled out as literal text, so a change to the layout fails here even if the parser changes
    // along with it.
    EXPECT_EQ(serializeLimitRecord({"S/D", "1.7"}), "; clock test limit record\n[record]\nfield1=S/D\nfield2=1.7\n");
    // Backslash, CR and LF are each written as two characters, since a raw line end would cut the
    // value short. The blanks at both ends stay as they are.
    EXPECT_EQ(serializeLimitRecord({"PPM", " a\\b\r\nc "}),
              "; clock test limit record\n[record]\nfield1=PPM\nfield2= a\\\\b\\r\\nc \n");
}

TEST(LimitRecordFormat, OddTextsRoundTripInBothFields) {
    for (const auto& text : kOddTexts) {
        SCOPED_TRACE(::testing::PrintToString(text));
        // The added x makes the fields differ, so swapped fields are noticed. It also puts a
        // character after a trailing backslash: "\x" must be written with the backslash doubled
        // and must not come back as something else.
        const LimitRecord record{text, text + "x"};
        EXPECT_EQ(parseLimitRecord(serializeLimitRecord(record)), record);
    }
}

TEST(LimitRecordFormat, ReadsLeniently) {
    struct Case {
        const char* name;
        // A std::string and not a C string because some inputs contain NUL bytes, where a C string
        // would end. Those inputs give an explicit length of 21 or use the s suffix.
        std::string bytes;
        // The parser reports no error in these cases: a key that is missing or unusable gives an
        // empty field.
        LimitRecord expected;
    };
    // Keys count only between [record] and the next section. CR ends a line in the inputs that
    // have no LF, but in "field2=1\r2\n" it belongs to the value. In the UTF-16 case the bytes 3D
    // D8 00 DE are the units D83D and DE00, so the character is 10000 + (3D << 10) + 200 = 1F600
    // in hexadecimal, written as four bytes in UTF-8.
    const Case cases[] = {
        {"CR LF line ends", "; c\r\n[record]\r\nfield1=S/M\r\nfield2=52\r\n", {"S/M", "52"}},
        {"byte order mark, no final line end", "\xEF\xBB\xBF[record]\nfield1=PPM\nfield2=20", {"PPM", "20"}},
        {"comments and unknown lines", "# x\n[record]\n; field2=9\nfoo\nbar=1\n=x\nfield2=3\n", {"", "3"}},
        {"only the section", "[record]\n", {"", ""}},
        {"no section", "field1=PPM\nfield2=20\n", {"", ""}},
        {"keys outside the record section",
         "field2=1\n[other]\nfield2=2\n[record]\nfield1=S/D\n[later]\nfield2=4\n",
         {"S/D", ""}},
        {"blanks around key and section but not the value", "  [record]\t\n\tfield2 \t=  7 \n", {"", "  7 "}},
        {"last of a repeated key", "[record]\nfield2=1\nfield2=2\n", {"", "2"}},
        {"value holding '='", "[record]\nfield2=a=b\n", {"", "a=b"}},
        {"unknown escapes kept", "[record]\nfield2=\\t\\x\\\n", {"", "\\t\\x\\"}},
        {"bare CR inside a line kept", "[record]\nfield2=1\r2\n", {"", "1\r2"}},
        {"NUL bytes", std::string("\0[record]\0\nfield2\0=1\n", 21), {"", ""}},
        {"CR line ends only", "; c\r[record]\rfield1=S/M\rfield2=52\r", {"S/M", "52"}},
        {"CR line ends, escaped CR in the value", "[record]\rfield2=a\\rb\r", {"", "a\rb"}},
        {"UTF-16 little endian", "\xFF\xFE[\0r\0e\0c\0o\0r\0d\0]\0\n\0f\0i\0e\0l\0d\0" "2\0=\0" "2\0\n\0"s,
         {"", "2"}},
        {"UTF-16 big endian with CR LF",
         "\xFE\xFF\0[\0r\0e\0c\0o\0r\0d\0]\0\r\0\n\0f\0i\0e\0l\0d\0" "2\0=\0" "5\0\r\0\n"s,
         {"", "5"}},
        // 时 U+65F6 and an emoji U+1F600 as a surrogate pair; a lone low surrogate reads as U+FFFD.
        {"UTF-16 beyond ASCII",
         "\xFF\xFE[\0r\0e\0c\0o\0r\0d\0]\0\n\0f\0i\0e\0l\0d\0" "2\0=\0\xF6\x65\x3D\xD8\x00\xDE\x00\xDC\n\0"s,
         {"", "\xE6\x97\xB6\xF0\x9F\x98\x80\xEF\xBF\xBD"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseLimitRecord(c.bytes), c.expected);
    }
}

TEST(LimitDefaults, ShippedFilesHoldTheFactoryLimitsInTheRecordFormat) {
    const std::pair<const char*, LimitRecord> defaults[] = {
        {"sx00.edb", {"PPM", "20"}},
        {"sx01.edb", {"S/D", "1.7"}},
        {"sx02.edb", {"S/M", "52"}},
        {"sxx.edb", {"S/D", "1.7"}},
    };
    for (const auto& [name, record] : defaults) {
        SCOPED_TRACE(name);
        // Compares raw bytes and not parsed records, so the shipped files must also match in
        // comment line and line ends. A change to the serializer therefore needs new data files.
        // CLOCKTEST_DATA_DIR has to come from the build.
        EXPECT_EQ(readBytes(fs::path(CLOCKTEST_DATA_DIR) / name), serializeLimitRecord(record));
    }
}

// ---- choosing a mode ----

TEST_F(LimitStoreTest, ModeSwitchSetsRadiosInOrderThenUnitThenLimit) {
    writeFactoryDefaults(dir.path());
    // The chosen radio is checked first and the other two are unchecked afterwards, in an order
    // that differs by mode: S/D before PPM for seconds per month, but PPM first for seconds per
    // day. Both modes in seconds show the unit "S".
    const std::pair<MeasureMode, std::vector<std::string>> expectations[] = {
        {MeasureMode::Ppm, {"check PPM", "uncheck S/D", "uncheck S/M", "unit PPM", "limit 20"}},
        {MeasureMode::SecondsPerDay, {"check S/D", "uncheck PPM", "uncheck S/M", "unit S", "limit 1.7"}},
        {MeasureMode::SecondsPerMonth, {"check S/M", "uncheck S/D", "uncheck PPM", "unit S", "limit 52"}},
    };
    for (const auto& [mode, expectedLog] : expectations) {
        // Runs through nine pairs, including a switch from a mode to itself, which must give the
        // same full sequence.
        for (const auto& from : kModes) {
            SCOPED_TRACE(std::string(modeCaption(mode)) + " from " + from.caption);
            host.radioStates = radiosFor(from.mode);
            // Drops the entries of the previous pass; without this the comparison would see both
            // sequences.
            host.log.clear();
            select(selector, host, mode);
            EXPECT_EQ(host.log, expectedLog);
            EXPECT_EQ(host.radioStates, radiosFor(mode));
        }
    }
}

TEST_F(LimitStoreTest, ChoosingTheSameModeAgainReloadsAndDiscardsAnEdit) {
    writeFactoryDefaults(dir.path());
    select(selector, host, MeasureMode::SecondsPerDay);
    host.limit = "9.9";  // typed, not saved
    host.log.clear();
    select(selector, host, MeasureMode::SecondsPerDay);
    // The whole sequence is expected although the mode was already checked: choosing it again is
    // no shortcut, and the reload brings back 1.7 from the file.
    EXPECT_EQ(host.log, (std::vector<std::string>{"check S/D", "uncheck PPM", "uncheck S/M", "unit S", "limit 1.7"}));
    EXPECT_EQ(host.limit, "1.7");
}

// ---- loading ----

TEST_F(LimitStoreTest, LoadWithoutModeLeavesTheLimitBoxAlone) {
    writeFactoryDefaults(dir.path());
    host.limit = "5";
    // No radio was set, so the store has no mode file to choose. It must leave the box alone
    // instead of emptying it, and no message may appear.
    load(store, host);
    EXPECT_TRUE(host.log.empty());
    EXPECT_EQ(host.limit, "5");
}

TEST_F(LimitStoreTest, LoadIgnoresTheCaptionInTheFile) {
    writeRecord(file("sx01.edb"), {"PPM", "3"});
    host.radioStates = radiosFor(MeasureMode::SecondsPerDay);
    load(store, host);
    // The single entry shows that the radios and the unit were left alone: the file says PPM, but
    // the checked mode decides.
    EXPECT_EQ(host.log, std::vector<std::string>{"limit 3"});
}

TEST_P(LimitStoreModeTest, LoadOfAMissingFileShowsTheModesMessageAndEmptiesTheLimit) {
    host.radioStates = radiosFor(GetParam().mode);
    host.limit = "20";
    load(store, host);
    // The box is emptied, so the earlier 20 cannot pass for the limit of the missing file, and the
    // message follows after that.
    EXPECT_EQ(host.log, (std::vector<std::string>{"limit ", "message " + GetParam().loadMessage}));
    // Loading must not create the file it failed to find.
    EXPECT_TRUE(entries(dir.path()).empty());
}

namespace {

// One way in which sx01.edb can be unusable or unusual, with what the box should show after
// loading it.
struct BadFileCase {
    const char* name;
    std::function<void(const fs::path&)> make;  // makes sx01.edb
    std::string expectedLimit;
    // Decides only whether a message is expected. A file that opens but holds no usable record
    // empties the box silently.
    bool cannotOpen;
};

// The fixed seed gives the same bytes on each run, so a failure can be repeated. Only even
// positions are filled, which leaves a NUL at every odd one.
std::string garbage() {
    std::mt19937 generator(7);
    std::string bytes(4096, '\0');
    for (std::size_t i = 0; i < bytes.size(); i += 2) bytes[i] = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// Writes the byte order mark FF FE, then each character as its own byte followed by a zero byte:
// "2" becomes 32 00. That is correct only for ASCII input.
std::string utf16le(std::string_view ascii) {
    std::string out("\xFF\xFE", 2);
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// A record whose limit line sits so that its last byte is at offset end - 1.
std::string recordEndingAt(std::size_t end) {
    const std::string limitLine = "field2=123456789\n";
    std::string bytes = "[record]\n";
    bytes += std::string(end - bytes.size() - limitLine.size() - 1, '#') + '\n';
    return bytes + limitLine;
}

// In the read bound pair, the first limit line ends exactly at the bound and loads. In the second,
// the last 3 bytes "89" and the line end fall outside; the store must then drop the line and not
// show 1234567 as if it were the limit. The FIFO has no writer, so an ordinary blocking open for
// reading would hang there; it has to be refused with the message, like the directory and the
// dangling link.
const BadFileCase kBadFiles[] = {
    {"Empty", [](const fs::path& p) { writeBytes(p, ""); }, "", false},
    {"CutBeforeTheLimit", [](const fs::path& p) { writeBytes(p, "; clock test limit record\n[record]\nfield1=S/D\n"); },
     "", false},
    {"CutInsideTheLimitKey", [](const fs::path& p) { writeBytes(p, "[record]\nfield1=S/D\nfiel"); }, "", false},
    {"GarbageWithNulBytes", [](const fs::path& p) { writeBytes(p, garbage()); }, "", false},
    {"OtherProgramsJson", [](const fs::path& p) { writeBytes(p, R"({"field1": "S/D", "field2": "1.7"})"); }, "",
     false},
    {"OtherProgramsIni", [](const fs::path& p) { writeBytes(p, "[limits]\nfield1=S/D\nfield2=1.7\n"); }, "", false},
    {"Utf16Text", [](const fs::path& p) { writeBytes(p, utf16le("[record]\nfield2=1.7\n")); }, "1.7", false},
    {"Utf16TextWithCrLineEnds", [](const fs::path& p) { writeBytes(p, utf16le("[record]\rfield2=1.7\r")); }, "1.7",
     false},
    {"CrLineEnds", [](const fs::path& p) { writeBytes(p, "; clock test limit record\r[record]\rfield1=S/D\rfield2=1.7\r"); },
     "1.7", false},
    {"HugeAndEmpty", [](const fs::path& p) { writeSparse(p, kFiftyMegabytes, "", 0); }, "", false},
    {"HugeWithTheRecordFirst",
     [](const fs::path& p) { writeSparse(p, kFiftyMegabytes, serializeLimitRecord({"S/D", "1.7"}), 0); }, "1.7",
     false},
    {"HugeWithTheRecordLast",
     [](const fs::path& p) {
         const std::string record = serializeLimitRecord({"S/D", "1.7"});
         // Puts the record in the last bytes of the file, far beyond the read bound, so the load
         // sees only zero bytes and no limit.
         writeSparse(p, kFiftyMegabytes, record, kFiftyMegabytes - static_cast<off_t>(record.size()));
     },
     "", false},
    {"LimitLineEndingAtTheReadBound",
     [](const fs::path& p) { writeSparse(p, kFiftyMegabytes, recordEndingAt(LimitStore::kMaxReadBytes), 0); },
     "123456789", false},
    {"LimitLineCutByTheReadBound",
     [](const fs::path& p) { writeSparse(p, kFiftyMegabytes, recordEndingAt(LimitStore::kMaxReadBytes + 3), 0); },
     "", false},
    {"Directory", [](const fs::path& p) { fs::create_directory(p); }, "", true},
    {"Fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "", true},
    {"DanglingSymlink", [](const fs::path& p) { fs::create_symlink("nowhere.edb", p); }, "", true},
};

void PrintTo(const BadFileCase& c, std::ostream* os) { printCase(c, os); }

// A fixture class of its own, because each TEST_P of a class runs with all the values given to
// that class; these cases must not mix with the mode rows.
class LimitStoreBadFileTest : public LimitStoreTest, public ::testing::WithParamInterface<BadFileCase> {};

}  // namespace

TEST_P(LimitStoreBadFileTest, LoadsWithoutCrashOrHang) {
    GetParam().make(file("sx01.edb"));
    host.radioStates = radiosFor(MeasureMode::SecondsPerDay);
    // An old text in the box, so an expected empty limit proves that the load cleared it.
    host.limit = "stale";
    load(store, host);
    EXPECT_EQ(host.limit, GetParam().expectedLimit);
    EXPECT_EQ(messages(), GetParam().cannotOpen ? std::vector<std::string>{"打开32Ksd数据库失败！"}
                                                : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(LimitFiles, LimitStoreBadFileTest, ::testing::ValuesIn(kBadFiles),
                         caseName<BadFileCase>);

// ---- saving ----

TEST_P(LimitStoreModeTest, SaveWritesTheModeFileAndTheSettingsFile) {
    const ModeRow& row = GetParam();
    writeFactoryDefaults(dir.path());
    // The old contents in the order of kModes, needed below to show that the files of the other
    // two modes did not change.
    const std::string before[] = {readBytes(file("sx00.edb")), readBytes(file("sx01.edb")),
                                  readBytes(file("sx02.edb"))};
    host.radioStates = radiosFor(row.mode);
    host.limit = " 0.25 ";

    EXPECT_EQ(save(store, host), (SaveResult{SaveOutcome::Written, SaveOutcome::Written}));
    // A successful save touches no control and tells the user nothing.
    EXPECT_TRUE(host.log.empty());
    const std::string expected = serializeLimitRecord({row.caption, " 0.25 "});
    EXPECT_EQ(readBytes(file(row.file)), expected);
    EXPECT_EQ(readBytes(file("sxx.edb")), expected);
    for (std::size_t i = 0; i < std::size(kModes); ++i) {
        if (kModes[i].mode != row.mode) {
            EXPECT_EQ(readBytes(file(kModes[i].file)), before[i]) << kModes[i].file;
        }
    }
    EXPECT_EQ(entries(dir.path()), kAllFiles);

    // Visiting another mode puts that mode's limit in the box, so the final " 0.25 " can only come
    // from the file. The blanks must survive the round trip.
    const MeasureMode other = row.mode == MeasureMode::Ppm ? MeasureMode::SecondsPerMonth : MeasureMode::Ppm;
    select(selector, host, other);
    select(selector, host, row.mode);
    EXPECT_EQ(host.limit, " 0.25 ");
}

TEST_P(LimitStoreModeTest, SaveOfAMissingModeFileShowsItsMessageCreatesNothingAndGoesOn) {
    const ModeRow& row = GetParam();
    writeFactoryDefaults(dir.path());
    fs::remove(file(row.file));
    host.radioStates = radiosFor(row.mode);
    host.limit = "4";

    // The two files are handled independently: failure on the mode file does not stop the settings
    // file from being written.
    EXPECT_EQ(save(store, host), (SaveResult{SaveOutcome::NotOpened, SaveOutcome::Written}));
    EXPECT_EQ(host.log, std::vector<std::string>{"message " + row.saveMessage});
    // symlink_status does not follow links, so even a dangling link left at this path would count
    // as something created.
    EXPECT_FALSE(fs::exists(fs::symlink_status(file(row.file))));
    EXPECT_EQ(readRecord(file("sxx.edb")), (LimitRecord{row.caption, "4"}));
}

// Serves each TEST_P of LimitStoreModeTest, both the load test further up and the save tests, with
// one run for each mode.
INSTANTIATE_TEST_SUITE_P(LimitModes, LimitStoreModeTest, ::testing::ValuesIn(kModes), caseName<ModeRow>);

TEST_F(LimitStoreTest, SaveOfAMissingSettingsFileShowsItsMessageAndCreatesNothing) {
    for (const auto mode : {std::optional<MeasureMode>(MeasureMode::Ppm), std::optional<MeasureMode>()}) {
        SCOPED_TRACE(mode ? "PPM checked" : "no mode");
        // Restores the files on each pass. Without it, the 8 saved in the first pass would still
        // be in sx00.edb when the second expects 20.
        writeFactoryDefaults(dir.path());
        fs::remove(file("sxx.edb"));
        host.radioStates = radiosFor(mode);
        host.limit = "8";
        host.log.clear();

        const SaveResult result = save(store, host);
        EXPECT_EQ(result.settingsFile, SaveOutcome::NotOpened);
        EXPECT_EQ(host.log, std::vector<std::string>{"message " + kSettingsMessage});
        EXPECT_FALSE(fs::exists(fs::symlink_status(file("sxx.edb"))));
        // With PPM checked, the mode file is still written although the settings file is missing;
        // without a mode it keeps the factory value.
        EXPECT_EQ(readRecord(file("sx00.edb")), (LimitRecord{"PPM", mode ? "8" : "20"}));
    }
}

TEST_F(LimitStoreTest, SaveWithoutModeWritesOnlyTheSettingsLimitAndKeepsItsCaption) {
    writeFactoryDefaults(dir.path());
    // A caption other than the factory S/D, so the check below can tell a kept caption from a
    // rewritten default.
    writeRecord(file("sxx.edb"), {"S/M", "52"});
    const std::string before[] = {readBytes(file("sx00.edb")), readBytes(file("sx01.edb")),
                                  readBytes(file("sx02.edb"))};
    host.limit = "7";

    EXPECT_EQ(save(store, host), (SaveResult{SaveOutcome::NotAttempted, SaveOutcome::Written}));
    EXPECT_TRUE(host.log.empty());
    // With no mode there is no caption to write, so the store must take the existing one from the
    // file and replace only the limit.
    EXPECT_EQ(readRecord(file("sxx.edb")), (LimitRecord{"S/M", "7"}));
    for (std::size_t i = 0; i < std::size(kModes); ++i) EXPECT_EQ(readBytes(file(kModes[i].file)), before[i]);
}

TEST_F(LimitStoreTest, SaveIntoADirectoryNamedLikeTheModeFileShowsItsMessage) {
    writeFactoryDefaults(dir.path());
    fs::remove(file("sx01.edb"));
    fs::create_directory(file("sx01.edb"));
    host.radioStates = radiosFor(MeasureMode::SecondsPerDay);
    host.limit = "2";

    EXPECT_EQ(save(store, host), (SaveResult{SaveOutcome::NotOpened, SaveOutcome::Written}));
    EXPECT_EQ(messages(), std::vector<std::string>{"打开32KSD数据库失败！"});
    EXPECT_TRUE(fs::is_directory(file("sx01.edb")));
    // The directory must be neither replaced by a file nor used as a place to put one.
    EXPECT_TRUE(fs::is_empty(file("sx01.edb")));
}

TEST_F(LimitStoreTest, OddLimitTextsSurviveSaveAndLoad) {
    writeFactoryDefaults(dir.path());
    select(selector, host, MeasureMode::SecondsPerMonth);
    // The mode stays checked for the whole loop, so each pass saves over the record of the pass
    // before. A remainder of a longer old text would show up as a wrong limit.
    for (const auto& text : kOddTexts) {
        SCOPED_TRACE(::testing::PrintToString(text));
        host.limit = text;
        EXPECT_EQ(save(store, host), (SaveResult{SaveOutcome::Written, SaveOutcome::Written}));
        // Makes sure the text compared below was put there by the load and was not simply left in
        // the box.
        host.limit = "overwritten";
        load(store, host);
        EXPECT_EQ(host.limit, text);
        EXPECT_EQ(readRecord(file("sxx.edb")), (LimitRecord{"S/M", text}));
    }
}

TEST_F(LimitStoreTest, SaveReplacesWholeFilesKeepingPermissionsAndNoTemporaryFile) {
    writeFactoryDefaults(dir.path());
    // Two unusual and different modes, so a save that creates files with default permissions, or
    // mixes up the two files, is noticed.
    fs::permissions(file("sx01.edb"), fs::perms(0640));
    fs::permissions(file("sxx.edb"), fs::perms(0604));
    const std::string oldRecord = readBytes(file("sx01.edb"));
    // A reader that opened the file before the save must still see the whole old record.
    const int reader = ::open(file("sx01.edb").c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    host.radioStates = radiosFor(MeasureMode::SecondsPerDay);
    host.limit = "2.5";

    EXPECT_EQ(save(store, host), (SaveResult{SaveOutcome::Written, SaveOutcome::Written}));
    std::string seen(256, '\0');
    // The descriptor stays tied to the file it opened. After a replacement by rename it still
    // reads the old record; a save that truncated and rewrote in place would give the new one
    // here.
    const ssize_t n = ::read(reader, seen.data(), seen.size());
    ::close(reader);
    // A failed read becomes an empty string, which then fails the comparison with the old record.
    seen.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    EXPECT_EQ(seen, oldRecord);
    EXPECT_EQ(readRecord(file("sx01.edb")), (LimitRecord{"S/D", "2.5"}));
    EXPECT_EQ(fs::status(file("sx01.edb")).permissions(), fs::perms(0640));
    EXPECT_EQ(fs::status(file("sxx.edb")).permissions(), fs::perms(0604));
    EXPECT_EQ(entries(dir.path()), kAllFiles);
}

TEST_F(LimitStoreTest, SymlinkedFileIsReadAndWrittenThroughAndStaysALink) {
    writeFactoryDefaults(dir.path());
    fs::remove(file("sx01.edb"));
    fs::create_directory(file("store"));
    writeRecord(file("store") / "day.edb", {"S/D", "1.2"});
    // The target is relative, so it resolves from the directory that holds the link. A save that
    // renamed its new file over the link itself would turn sx01.edb into a plain file and leave
    // day.edb at 1.2.
    fs::create_symlink(fs::path("store") / "day.edb", file("sx01.edb"));

    select(selector, host, MeasureMode::SecondsPerDay);
    EXPECT_EQ(host.limit, "1.2");
    host.limit = "3";
    EXPECT_EQ(save(store, host), (SaveResult{SaveOutcome::Written, SaveOutcome::Written}));

    EXPECT_TRUE(fs::is_symlink(file("sx01.edb")));
    EXPECT_EQ(fs::read_symlink(file("sx01.edb")), fs::path("store") / "day.edb");
    EXPECT_EQ(readRecord(file("store") / "day.edb"), (LimitRecord{"S/D", "3"}));
    // The directory behind the link must be free of leftover temporary files too, as must the one
    // that holds the link, checked next.
    EXPECT_EQ(entries(file("store")), std::vector<std::string>{"day.edb"});
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"store", "sx00.edb", "sx01.edb", "sx02.edb", "sxx.edb"}));
}

namespace {

// Lowers this process's file size limit so writes stop part-way, as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit fails instead of killing us
        rlimit lowered{};
        active_ = ::getrlimit(RLIMIT_FSIZE, &previous_) == 0;
        lowered = previous_;
        // Only the soft limit goes down. The hard limit stays, so the destructor can raise the
        // soft one again even without root.
        lowered.rlim_cur = bytes;
        active_ = active_ && ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    // Puts back the limit only if it was really lowered, then the signal handler. Both are
    // settings of the whole process, so later tests would otherwise inherit them.
    ~FileSizeLimit() {
        if (active_) ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    // A copy would restore the settings a second time, possibly while the original still needs
    // them lowered.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // Tests must check this first: if the limit could not be lowered, the writes would succeed and
    // the failure under test would not occur.
    bool active() const { return active_; }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = SIG_DFL;
    bool active_ = false;
};

}  // namespace

TEST_F(LimitStoreTest, WriteFailingPartWayKeepsTheOldRecordsAndIsReportedToTheCaller) {
    writeFactoryDefaults(dir.path());
    const std::string oldMode = readBytes(file("sx01.edb"));
    const std::string oldSettings = readBytes(file("sxx.edb"));
    host.radioStates = radiosFor(MeasureMode::SecondsPerDay);
    host.limit = "2.5";

    SaveResult result;
    {
        // The block ends the lowered limit before the checks run, since it applies to each file
        // the process writes, including any report GoogleTest writes.
        const FileSizeLimit limit(16);  // bytes; a record is about 60
        ASSERT_TRUE(limit.active());
        result = save(store, host);
    }
    // Both files open but cannot be filled, hence WriteFailed and not NotOpened. The messages for
    // the user are the same in both situations, so only the result tells them apart.
    EXPECT_EQ(result, (SaveResult{SaveOutcome::WriteFailed, SaveOutcome::WriteFailed}));
    // The typed limit stays in the box for another try; the user is told neither file landed.
    EXPECT_EQ(host.log, (std::vector<std::string>{"message 打开32KSD数据库失败！", "message " + kSettingsMessage}));
    EXPECT_EQ(host.limit, "2.5");
    EXPECT_EQ(readBytes(file("sx01.edb")), oldMode);
    EXPECT_EQ(readBytes(file("sxx.edb")), oldSettings);
    // The partly written temporary files must be gone as well.
    EXPECT_EQ(entries(dir.path()), kAllFiles);
}

// ---- permissions ----
//
// These cases run in a child process that has given up root (tests/support/without_root.h).

namespace {

using clocktest::testing::ChildRun;
using clocktest::testing::kUnprivileged;
using clocktest::testing::runWithoutRoot;

// One permission setup with its expected report. The mode is PPM in these cases, so the mode file
// is sx00.edb.
struct PermissionCase {
    const char* name;
    bool save;  // else load
    fs::perms modeFilePermissions;
    fs::perms settingsFilePermissions;
    fs::perms directoryPermissions;
    std::vector<std::string> expectedLog;
    // For load cases this stays at the default, matching the result that the child never assigns.
    SaveResult expectedResult;
    LimitRecord expectedModeFile;
    LimitRecord expectedSettingsFile;
};

// Turns an outcome into one text. The child's findings return to the parent as a string, and the
// parent builds the expected string with this same function, so the wording may change freely as
// long as different outcomes stay distinct.
std::string describe(const std::vector<std::string>& log, const SaveResult& result, const LimitRecord& modeFile,
                     const LimitRecord& settingsFile, const std::vector<std::string>& names) {
    std::string text = "log:";
    for (const auto& entry : log) text += " [" + entry + "]";
    text += "\nresult: " + ::testing::PrintToString(result);
    text += "\nsx00.edb: " + ::testing::PrintToString(modeFile);
    text += "\nsxx.edb: " + ::testing::PrintToString(settingsFile);
    text += "\nfiles:";
    for (const auto& name : names) text += " " + name;
    return text;
}

constexpr auto kReadWrite = fs::perms(0600);
constexpr auto kNone = fs::perms(0);
constexpr auto kReadOnly = fs::perms(0444);
constexpr auto kWriteOnly = fs::perms(0200);
constexpr auto kDirectory = fs::perms(0700);
// Allows listing and opening files but not creating, renaming or removing them.
constexpr auto kReadOnlyDirectory = fs::perms(0555);

const LimitRecord kPpm20{"PPM", "20"};
const LimitRecord kSd17{"S/D", "1.7"};
const std::string kLoadPpmMessage = "message 打开32KPPM数据库失败！";

// A write-protected mode file must give NotOpened, although replacing it by rename would need only
// write permission on the directory: the store has to respect the file's own mode. In the
// read-only directory it is the other way round: both files are writable, but no temporary file
// can be made beside them, so the result is WriteFailed.
const PermissionCase kPermissionCases[] = {
    {"LoadWithoutPermissions", false, kNone, kReadWrite, kDirectory, {"limit ", kLoadPpmMessage}, {}, kPpm20, kSd17},
    {"LoadOfAWriteProtectedFile", false, kReadOnly, kReadWrite, kDirectory, {"limit 20"}, {}, kPpm20, kSd17},
    {"LoadOfAWriteProtectedFileInAReadOnlyDirectory", false, kReadOnly, kReadOnly, kReadOnlyDirectory, {"limit 20"}, {},
     kPpm20, kSd17},
    {"LoadOfAReadProtectedFile", false, kWriteOnly, kReadWrite, kDirectory, {"limit ", kLoadPpmMessage}, {}, kPpm20,
     kSd17},
    {"SaveToAWriteProtectedModeFile", true, kReadOnly, kReadWrite, kDirectory, {"message 打开32KPPM数据库失败！"},
     {SaveOutcome::NotOpened, SaveOutcome::Written}, kPpm20, {"PPM", "33"}},
    {"SaveToASettingsFileWithoutPermissions", true, kReadWrite, kNone, kDirectory, {"message " + kSettingsMessage},
     {SaveOutcome::Written, SaveOutcome::NotOpened}, {"PPM", "33"}, kSd17},
    {"SaveIntoAReadOnlyDirectory", true, kReadWrite, kReadWrite, kReadOnlyDirectory,
     {"message 打开32KPPM数据库失败！", "message " + kSettingsMessage}, {SaveOutcome::WriteFailed, SaveOutcome::WriteFailed},
     kPpm20, kSd17},
};

void PrintTo(const PermissionCase& c, std::ostream* os) { printCase(c, os); }

// Holds only the directory. Host and store are created inside the child, where the calls under
// test have to run.
class LimitStorePermissionTest : public ::testing::TestWithParam<PermissionCase> {
protected:
    TempDir dir;
};

}  // namespace

TEST_P(LimitStorePermissionTest, BehavesAsTheFilePermissionsAllow) {
    const PermissionCase& c = GetParam();
    const fs::path directory = dir.path();
    // The records are made inside the child, so the unprivileged user owns them and may change
    // their modes.
    const ChildRun run = runWithoutRoot(directory, [&] {
        writeRecord(directory / "sx00.edb", kPpm20);
        writeRecord(directory / "sxx.edb", kSd17);
        fs::permissions(directory / "sx00.edb", c.modeFilePermissions);
        fs::permissions(directory / "sxx.edb", c.settingsFilePermissions);
        // Comes last, because the two records could not be created in a read-only directory.
        fs::permissions(directory, c.directoryPermissions);

        FakeHost host;
        host.radioStates = radiosFor(MeasureMode::Ppm);
        host.limit = "33";
        LimitStore store(directory, host);
        // Stays at its default when the case only loads, which is what the table expects with {}.
        SaveResult result;
        if (c.save) result = save(store, host);
        else load(store, host);

        // Access is restored before the report is built; otherwise readRecord would see a file
        // without permissions as empty and report a lost record.
        fs::permissions(directory, kDirectory);
        fs::permissions(directory / "sx00.edb", kReadWrite);
        fs::permissions(directory / "sxx.edb", kReadWrite);
        return describe(host.log, result, readRecord(directory / "sx00.edb"), readRecord(directory / "sxx.edb"),
                        entries(directory));
    });
    if (run.couldNotDropRoot())
        FAIL() << "running as root without the right to become user " << kUnprivileged;
    // Checked before the report, so a crashed child is shown with its status and not as a
    // confusing difference between texts.
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "child status " << run.status;
    EXPECT_EQ(run.report, describe(c.expectedLog, c.expectedResult, c.expectedModeFile, c.expectedSettingsFile,
                                   {"sx00.edb", "sxx.edb"}));
}

INSTANTIATE_TEST_SUITE_P(LimitPermissions, LimitStorePermissionTest, ::testing::ValuesIn(kPermissionCases),
                         caseName<PermissionCase>);

TEST(LimitPermissions, FilesOwnedByAnotherUserLoadAndOnlyTheirSaveFails) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files another user owns";
    TempDir dir;
    const fs::path directory = dir.path();
    // Root's files, readable by all, in a folder the unprivileged user owns.
    writeRecord(directory / "sx00.edb", kPpm20);
    writeRecord(directory / "sxx.edb", kSd17);
    // Set explicitly so the result does not depend on the umask. Others may read but not write,
    // which makes the load work and the save fail.
    fs::permissions(directory / "sx00.edb", fs::perms(0644));
    fs::permissions(directory / "sxx.edb", fs::perms(0644));
    const ChildRun run = runWithoutRoot(directory, [&] {
        FakeHost host;
        host.radioStates = radiosFor(MeasureMode::Ppm);
        LimitStore store(directory, host);
        load(store, host);
        // Typed after the load, so the log shows "limit 20" first. No later limit entry may
        // follow, since a failed save leaves the box alone.
        host.limit = "33";
        // The user owns the folder and could replace the files by rename. The expected NotOpened
        // shows that the store still honours write permission on the files themselves.
        const SaveResult result = save(store, host);
        return describe(host.log, result, readRecord(directory / "sx00.edb"), readRecord(directory / "sxx.edb"),
                        entries(directory));
    });
    if (run.couldNotDropRoot()) FAIL() << "running as root without the right to become user " << kUnprivileged;
    ASSERT_TRUE(run.finished()) << "child status " << run.status;
    EXPECT_EQ(run.report,
              describe({"limit 20", "message 打开32KPPM数据库失败！", "message " + kSettingsMessage},
                       {SaveOutcome::NotOpened, SaveOutcome::NotOpened}, kPpm20, kSd17, {"sx00.edb", "sxx.edb"}));
}

// ---- what a save leaves behind ----

TEST_F(LimitStoreTest, SaveRemovesStaleTemporaryFilesOfItsOwnPatternAndNothingElse) {
    writeFactoryDefaults(dir.path());
    // What a save killed between making its temporary file and renaming it leaves.
    const std::vector<std::string> stale = {".sx01.edb.a1B2c3", ".sxx.edb.ZZZZZZ", ".sxx.edb.000000"};
    // Names that only look like it, and entries of the pattern that are no plain file.
    const std::vector<std::string> foreign = {
        ".sx01.edb.a1B2c",  ".sx01.edb.a1B2c3d", "sx01.edb.a1B2c3", ".sx01.edb.a1-2c3", ".sx01.edb.a1B2c3~",
        ".sx00.edb.a1B2c3", ".sx01.edbXa1B2c3",  ".sx01.edb.",      "..sx01.edb.a1B2c3",
    };
    for (const auto& name : stale) writeBytes(file(name), "[record]\nfield2=9\n");
    for (const auto& name : foreign) writeBytes(file(name), "keep");
    // "Folder" and "LinkXX" have six letters each, so by name both entries fit the pattern and
    // only their type spares them. The link points to an existing plain file, so a type check that
    // follows links would wrongly remove it.
    fs::create_directory(file(".sxx.edb.Folder"));
    fs::create_symlink("sx00.edb", file(".sxx.edb.LinkXX"));

    // Saving in S/D mode cleans up after sx01.edb and sxx.edb only. That is why .sx00.edb.a1B2c3
    // is among the names that must stay, although it has the right shape.
    host.radioStates = radiosFor(MeasureMode::SecondsPerDay);
    host.limit = "2";
    EXPECT_EQ(save(store, host), (SaveResult{SaveOutcome::Written, SaveOutcome::Written}));

    std::vector<std::string> expected = kAllFiles;
    expected.insert(expected.end(), foreign.begin(), foreign.end());
    expected.insert(expected.end(), {".sxx.edb.Folder", ".sxx.edb.LinkXX"});
    // The combined list has to be sorted to match the order that entries() returns.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(dir.path()), expected);
    for (const auto& name : foreign) EXPECT_EQ(readBytes(file(name)), "keep") << name;
    EXPECT_TRUE(fs::is_symlink(file(".sxx.edb.LinkXX")));
}

TEST_F(LimitStoreTest, TheLongestLimitTheBoxTakesLoadsBackWhole) {
    writeFactoryDefaults(dir.path());
    select(selector, host, MeasureMode::Ppm);
    // Characters that write the most bytes each: a three-byte character, escapes.
    const std::string texts[] = {
        [] {
            std::string t;
            // Each pass adds one character of three bytes. For a length of 100 that makes 300
            // bytes, against 200 for a text of escaped backslashes or line ends.
            for (int i = 0; i < LimitStore::kMaxLimitLength; ++i) t += "\xE6\x97\xB6";  // 时
            return t;
        }(),
        std::string(LimitStore::kMaxLimitLength, '\\'),
        std::string(LimitStore::kMaxLimitLength, '\n'),
    };
    for (const auto& text : texts) {
        host.limit = text;
        EXPECT_EQ(save(store, host), (SaveResult{SaveOutcome::Written, SaveOutcome::Written}));
        // Bytes past the read bound are not loaded, so the longest record has to fit within it.
        // Raising kMaxLimitLength may therefore require raising kMaxReadBytes as well.
        EXPECT_LE(fs::file_size(file("sx00.edb")), LimitStore::kMaxReadBytes);
        host.limit.clear();
        load(store, host);
        EXPECT_EQ(host.limit, text);
    }
}
