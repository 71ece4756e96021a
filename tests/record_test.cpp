// SPDX-License-Identifier: GPL-3.0-or-later
// The measurement record: layout and migration, what is written, crash recovery of the
// log boxes and the exports, on real SQLite files in a scratch directory.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <sys/wait.h>

#include "core/record/record_export.h"
#include "core/record/record_store.h"
#include "core/text/hostile_text.h"
#include "core/text/gbk.h"
#include "support/record_support.h"
#include "support/stuck_writer_rescue.h"

using namespace clocktest;
using namespace record_test;

namespace {

constexpr std::int64_t kT0 = 1797159845123;  // 2026-12-13T11:04:05.123Z, 19:04:05.123 at +08:00
// Times in the record are Unix milliseconds, so a minute is 60 * 1000; adding multiples of it to
// kT0 keeps the .123 fraction, which would show a lost millisecond.
constexpr std::int64_t kMinute = 60000;

fs::path dbFile(const TempDir& dir) { return dir.path() / RecordStore::kFileName; }

// The log line the window wrote, from the time fields as the C library gives them.
std::string expectedLine(const RecordedReading& r) {
    // The offset is added before the breakdown and gmtime_r is used, so the result depends on the
    // reading's own offset and not on the time zone of the machine. kT0 with 480 becomes
    // 1797159845 + 28800 seconds, which gmtime_r splits into 19:04:05. The division drops the
    // milliseconds, which a log line doesn't show.
    const std::time_t t = static_cast<std::time_t>(r.utcMs / 1000 + r.utcOffsetMin * 60);
    std::tm tm{};
    gmtime_r(&t, &tm);
    // A log line knows just two units: both seconds per day and seconds per month come out as "S".
    return logLine({tm.tm_hour, tm.tm_min, tm.tm_sec}, r.verdict, r.text, r.mode == MeasureMode::Ppm ? "PPM" : "S");
}

// The names come back in the order the table declares them, so a comparison with this list also
// fails when columns are reordered. The table name is pasted into the SQL, so pass plain literals
// only.
std::vector<std::string> columns(Db& db, const std::string& table) {
    std::vector<std::string> names;
    for (const auto& row : db.rows("SELECT name FROM pragma_table_info('" + table + "')")) names.push_back(row[0]);
    return names;
}

// For a fresh directory: it goes straight from open to startSession without recover, so nothing is
// restored. A failed ASSERT returns from this helper only, not from the test that called it; the
// function must return void for ASSERT to compile.
void openAndStart(RecordStore& store, std::int64_t now) {
    ASSERT_EQ(store.open(now).fault, RecordFault::None) << store.status().detail;
    store.startSession(session(now));
    ASSERT_TRUE(store.sessionId());
}

}  // namespace

// ---- layout ----

TEST(RecordLayout, AFreshFileHasTheCurrentLayoutInWalMode) {
    TempDir dir;
    {
        // The inner block destroys the store first, so the layout is read from a file its writer
        // has closed.
        RecordStore store(dir.path());
        openAndStart(store, kT0);
    }
    Db db(dbFile(dir));
    EXPECT_EQ(db.value("PRAGMA user_version"), std::to_string(RecordStore::kSchemaVersion));
    // WAL mode is stored in the database file itself, so a new connection still sees it.
    EXPECT_EQ(db.value("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(columns(db, "sessions"),
              (std::vector<std::string>{"id", "started_utc_ms", "ended_utc_ms", "host", "program_version", "port",
                                        "device", "recovered_utc_ms", "restored_from"}));
    EXPECT_EQ(columns(db, "readings"),
              (std::vector<std::string>{"session", "seq", "utc_ms", "utc_offset_min", "channel", "sign_byte", "count",
                                        "mode", "text", "value", "limit_text", "verdict", "unit_serial", "bench_flag",
                                        "check_bias", "backlog"}));
    EXPECT_EQ(columns(db, "clears"),
              (std::vector<std::string>{"session", "channel", "utc_ms", "last_seq", "undone_order"}));
    EXPECT_EQ(columns(db, "serial_scans"),
              (std::vector<std::string>{"session", "channel", "utc_ms", "after_seq", "serial"}));
    // The reading table is its own key; a second index over every reading would double what
    // each costs. The one index holds the checks alone (a few a day), by its WHERE.
    EXPECT_NE(db.value("SELECT sql FROM sqlite_master WHERE name = 'readings'").find("WITHOUT ROWID"),
              std::string::npos);
    // A rowid table with a composite primary key would add an automatic index to this list. The
    // readings table has none because it is WITHOUT ROWID, and sessions has none because its
    // INTEGER PRIMARY KEY is the rowid.
    EXPECT_EQ(db.rows("SELECT name FROM sqlite_master WHERE type = 'index'"),
              (std::vector<std::vector<std::string>>{{"readings_checks"}}));
    EXPECT_NE(db.value("SELECT sql FROM sqlite_master WHERE name = 'readings_checks'")
                  .find("WHERE bench_flag IN ('check_pass', 'check_fail')"),
              std::string::npos);
}

// Version 1 as it was first written: the tables without the recovery columns.
constexpr const char* kVersion1 = R"sql(
CREATE TABLE sessions(
  id INTEGER PRIMARY KEY,
  started_utc_ms INTEGER NOT NULL,
  ended_utc_ms INTEGER,
  host TEXT NOT NULL,
  program_version TEXT NOT NULL,
  port TEXT NOT NULL,
  device TEXT NOT NULL
);
CREATE TABLE readings(
  session INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  utc_ms INTEGER NOT NULL,
  utc_offset_min INTEGER NOT NULL,
  channel INTEGER NOT NULL,
  sign_byte INTEGER NOT NULL,
  count INTEGER NOT NULL,
  mode TEXT NOT NULL,
  text TEXT NOT NULL,
  value REAL NOT NULL,
  limit_text TEXT NOT NULL,
  verdict TEXT NOT NULL,
  PRIMARY KEY(session, seq)
) WITHOUT ROWID;
CREATE TABLE clears(
  session INTEGER NOT NULL,
  channel INTEGER NOT NULL,
  utc_ms INTEGER NOT NULL,
  last_seq INTEGER NOT NULL
);
INSERT INTO sessions VALUES(1, 1797159845123, 1797159905123, 'bench-7', '0.1.0', 'COM3', '/dev/ttyS2');
INSERT INTO sessions VALUES(2, 1797160000000, NULL, 'bench-7', '0.1.0', 'COM3', '/dev/ttyS2');
INSERT INTO readings VALUES(1, 1, 1797159846000, 480, 1, 43, 5, 'PPM', '+0.5', 0.5, '20', 'PASS');
INSERT INTO readings VALUES(2, 1, 1797160001000, 480, 1, 43, 5, 'PPM', '+0.5', 0.5, '20', 'PASS');
INSERT INTO readings VALUES(2, 2, 1797160002000, 480, 2, 45, 1500, 'PPM', '-150', -150, '20', 'FAIL');
INSERT INTO clears VALUES(2, 1, 1797160001500, 1);
INSERT INTO readings VALUES(2, 3, 1797160003000, 480, 1, 43, 864, 'S/D', '+86.4', 86.4, '1.7', 'FAIL');
PRAGMA user_version = 1;
)sql";

// The version 1 file holds session 1, which ended, and session 2, which didn't. Opening must bring
// the file to the current layout with its rows intact, and recover must then rebuild the boxes
// from rows written before the recovery columns existed.
TEST(RecordLayout, AVersion1FileIsMigratedAndItsOpenSessionRestored) {
    TempDir dir;
    {
        // The false is passed wherever a test writes through this handle. The block closes the
        // connection before the store opens the file.
        Db v1(dbFile(dir), false);
        v1.exec(kVersion1);
    }
    RecordStore store(dir.path());
    ASSERT_EQ(store.open(kT0 + 3600000).fault, RecordFault::None) << store.status().detail;
    // recover runs before startSession, while the sessions left open are still only those of
    // earlier runs. The session started next then notes in restored_from whose boxes it took over.
    const Recovery recovery = store.recover(kT0 + 3600000);
    store.startSession(session(kT0 + 3600000));
    store.commit();

    ASSERT_EQ(recovery.session, 2);
    // Session 2 has three readings, but its clear on channel 1 has last_seq 1. That cuts off seq 1
    // and keeps seq 3; channel 2 was not cleared and keeps seq 2, which makes two.
    EXPECT_EQ(recovery.restoredReadings, 2u);
    // A cleared box starts with one blank, then come the lines written after the clear. Channel 2
    // on the next line had no clear and so has no such blank.
    EXPECT_EQ(recovery.logs[0], " " + expectedLine(reading(1797160003000, 1, "+86.4", Verdict::Fail,
                                                           MeasureMode::SecondsPerDay, "1.7")));
    EXPECT_EQ(recovery.logs[1], expectedLine(reading(1797160002000, 2, "-150", Verdict::Fail)));
    EXPECT_EQ(recovery.logs[2], "");

    Db db(dbFile(dir));
    EXPECT_EQ(db.value("PRAGMA user_version"), std::to_string(RecordStore::kSchemaVersion));
    // A reading from before serial numbers were kept has none.
    EXPECT_EQ(db.value("SELECT count(*) FROM readings WHERE unit_serial IS NULL"), "4");
    // Recovery doesn't invent an end time: session 2 keeps ended_utc_ms NULL and gets
    // recovered_utc_ms instead. Session 1 ended by itself and stays untouched, and the new session
    // 3 points back to 2.
    EXPECT_EQ(db.rows("SELECT id, ended_utc_ms, recovered_utc_ms, restored_from FROM sessions ORDER BY id"),
              (std::vector<std::vector<std::string>>{{"1", "1797159905123", "NULL", "NULL"},
                                                     {"2", "NULL", std::to_string(kT0 + 3600000), "NULL"},
                                                     {"3", "NULL", "NULL", "2"}}));
    EXPECT_EQ(db.value("SELECT count(*) FROM readings"), "4");
}

// Version 1 never marked a session restored, so a bench that died twice left two sessions
// open. The boxes come back from the newer one (ids grow with time); both are closed.
TEST(RecordRecovery, OfTwoSessionsLeftOpenTheNewerIsRestoredAndBothAreClosed) {
    TempDir dir;
    {
        Db v1(dbFile(dir), false);
        v1.exec(kVersion1);
        // Clearing the end time makes session 1 look as if its process had died too.
        v1.exec("UPDATE sessions SET ended_utc_ms = NULL WHERE id = 1");
    }
    const std::int64_t now = kT0 + 3600000;
    {
        RecordStore store(dir.path());
        ASSERT_EQ(store.open(now).fault, RecordFault::None) << store.status().detail;
        // Both sessions come from version 1 and have no restored_from, so nothing links session 2
        // to session 1 and the boxes are built from session 2 alone.
        const Recovery recovery = store.recover(now);
        store.startSession(session(now));
        store.commit();

        EXPECT_EQ(recovery.session, 2);
        // Session 2's boxes: channel 1 cleared and refilled, channel 2's fail. Session 1's
        // +0.5 on channel 1 is not among them.
        EXPECT_EQ(recovery.logs,
                  (std::array<std::string, 5>{" " + expectedLine(reading(1797160003000, 1, "+86.4", Verdict::Fail,
                                                                         MeasureMode::SecondsPerDay, "1.7")),
                                              expectedLine(reading(1797160002000, 2, "-150", Verdict::Fail)), "", "",
                                              ""}));
        EXPECT_EQ(recovery.restoredReadings, 2u);
    }
    Db db(dbFile(dir));
    // Session 1 is stamped as well although none of its lines were restored. Without the stamp it
    // would still count as open and could be offered at a later start.
    EXPECT_EQ(db.rows("SELECT id, ended_utc_ms, recovered_utc_ms, restored_from FROM sessions ORDER BY id"),
              (std::vector<std::vector<std::string>>{{"1", "NULL", std::to_string(now), "NULL"},
                                                     {"2", "NULL", std::to_string(now), "NULL"},
                                                     {"3", "NULL", "NULL", "2"}}));
}

TEST(RecordLayout, AFileFromANewerProgramIsLeftAsItIs) {
    TempDir dir;
    {
        Db newer(dbFile(dir), false);
        // The version is taken as one above the current constant, so the test stays valid when the
        // layout moves on.
        newer.exec("CREATE TABLE future(x); PRAGMA user_version = " + std::to_string(RecordStore::kSchemaVersion + 1) + ";");
    }
    // The bytes are taken after the writing connection has closed, so whatever SQLite writes on
    // closing is already in them.
    const std::string before = readBytes(dbFile(dir));
    RecordStore store(dir.path());
    EXPECT_EQ(store.open(kT0).fault, RecordFault::NewerVersion);
    EXPECT_FALSE(store.status().recording);
    // After the refused open the store still accepts the usual calls. The reading goes nowhere but
    // is counted in notRecorded, so the loss can be shown to the user.
    store.startSession(session(kT0));
    store.append(reading(kT0, 1, "+1"));
    store.commit();
    EXPECT_EQ(store.status().notRecorded, 1u);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole database files, as
    // EXPECT_EQ would.
    EXPECT_TRUE(readBytes(dbFile(dir)) == before) << "the file was changed";
}

// ---- what is written ----

TEST(RecordWrite, EveryColumnIsKeptAndSeqIsGapFreeInEachSession) {
    TempDir dir;
    RecordStore store(dir.path());
    openAndStart(store, kT0);
    std::vector<RecordedReading> written;
    const MeasureMode modes[] = {MeasureMode::Ppm, MeasureMode::SecondsPerDay, MeasureMode::SecondsPerMonth};
    const char* texts[] = {"+0.5", "-150", "+86.4", "-0.0", "+3888"};
    // The batches add up to 1 + 8 + 64 = 73 readings, each batch with one commit, so seq has to
    // run on across commits of different sizes.
    for (const int batch : {1, 8, 64}) {
        for (int i = 0; i < batch; ++i) {
            // The fields cycle with different lengths, so they vary against each other; n runs on
            // through the batches. For n = 12: channel 3, text "+86.4", Fail and Ppm as 12 % 3 is
            // 0, the limit with non-ASCII text and a comma as 12 is even, and offset -330 as 12 %
            // 4 is 0.
            const auto n = written.size();
            written.push_back(reading(kT0 + static_cast<std::int64_t>(n) * 37, static_cast<int>(n % 5) + 1,
                                      texts[n % 5], n % 3 ? Verdict::Pass : Verdict::Fail, modes[n % 3],
                                      n % 2 ? "1.7" : "上限 20,5", n % 4 ? 480 : -330));
            store.append(written.back());
        }
        EXPECT_TRUE(store.commit());
    }
    EXPECT_EQ(store.lastSeq(), 73);
    store.endSession(kT0 + kMinute);
    // The same store goes on with a second session; seq starts again at 1 there, as the key of a
    // reading is session and seq together.
    store.startSession(session(kT0 + 2 * kMinute));
    store.append(reading(kT0 + 2 * kMinute, 3, "+1"));
    store.commit();

    Db db(dbFile(dir));
    const auto rows = db.rows(
        "SELECT seq, utc_ms, utc_offset_min, channel, sign_byte, count, mode, text, value, limit_text, verdict "
        "FROM readings WHERE session = 1 ORDER BY seq");
    ASSERT_EQ(rows.size(), written.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& r = written[i];
        SCOPED_TRACE(i);
        // The expected value is worked out by SQLite from the reading's text, so both sides are
        // formatted by the same code. Adding 0.0 turns an integer text into a real: -150 becomes
        // -150.0, as a REAL column returns it.
        EXPECT_EQ(rows[i], (std::vector<std::string>{
                               std::to_string(i + 1), std::to_string(r.utcMs), std::to_string(r.utcOffsetMin),
                               std::to_string(r.channel), std::to_string(r.signByte), std::to_string(r.count),
                               std::string(modeCaption(r.mode)), r.text, db.value("SELECT " + r.text + " + 0.0"),
                               r.limitText, std::string(verdictLabel(r.verdict))}));
    }
    EXPECT_EQ(db.rows("SELECT session, seq FROM readings WHERE session = 2"),
              (std::vector<std::vector<std::string>>{{"2", "1"}}));
    EXPECT_EQ(db.rows("SELECT id, ended_utc_ms, host, program_version, port, device FROM sessions"),
              (std::vector<std::vector<std::string>>{
                  {"1", std::to_string(kT0 + kMinute), "bench-7", "0.1.0", "COM3", "/dev/ttyUSB0"},
                  {"2", "NULL", "bench-7", "0.1.0", "COM3", "/dev/ttyUSB0"}}));
}

// A second connection is the judge here, since it sees only what has been committed to the
// database and not what the store still holds back.
TEST(RecordWrite, ABatchIsInTheFileOnceCommitReturnsAndNotBefore) {
    TempDir dir;
    RecordStore store(dir.path());
    openAndStart(store, kT0);
    Db reader(dbFile(dir));
    for (int i = 0; i < 5; ++i) store.append(reading(kT0 + i, 1, "+1"));
    EXPECT_EQ(reader.value("SELECT count(*) FROM readings"), "0");
    store.commit();
    EXPECT_EQ(reader.value("SELECT count(*) FROM readings"), "5");
    // sync() copies the WAL into the file; with nothing new it has nothing to do.
    EXPECT_TRUE(store.sync());
    // A second call with nothing new must also report success, so callers needn't track whether
    // there is work.
    EXPECT_TRUE(store.sync());
    EXPECT_EQ(reader.value("SELECT count(*) FROM readings"), "5");
}

// A process killed outright (no destructor, no atexit) keeps every committed reading, and
// the next start finds them all.
TEST(RecordWrite, AKilledProcessLosesNoCommittedReading) {
    TempDir dir;
    constexpr int kReadings = 500;
    std::vector<RecordedReading> readings;
    // The list is built before the fork, so parent and child hold the same readings and the parent
    // can work out the expected boxes alone. For i = 98 the text is "-1.5", as 98 is even and 98 %
    // 97 is 1.
    for (int i = 0; i < kReadings; ++i)
        readings.push_back(reading(kT0 + i * 517, i % 5 + 1, (i % 2 ? "+" : "-") + std::to_string(i % 97) + ".5",
                                   i % 7 ? Verdict::Pass : Verdict::Fail));
    // The child uses this pipe to say that its last commit has returned; killing it on a timer
    // could hit it in the middle of the work.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The store is created inside the child because a SQLite connection must not be carried
        // across a fork. The child leaves only through _exit or the kill, so it doesn't run the
        // test framework's exit code a second time.
        RecordStore store(dir.path());
        if (store.open(kT0).fault != RecordFault::None) ::_exit(3);
        store.startSession(session(kT0));
        for (int i = 0; i < kReadings; ++i) {
            store.append(readings[static_cast<std::size_t>(i)]);
            // Commits come after seven readings each. 500 is 71 * 7 + 3, so the second condition
            // commits the last three.
            if (i % 7 == 6 || i == kReadings - 1) store.commit();
        }
        store.append(reading(kT0 + kMinute * 10, 1, "+99"));  // appended, never committed
        const char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(4);
        // pause returns after a handled signal, hence the loop. It keeps the child here with the
        // store still open until SIGKILL arrives, and out of the parent's code below.
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    // The parent has closed its own write end, so if the child exits early this read returns 0 and
    // the test fails. With that end still open it would wait forever.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // This makes sure the child really died from the kill; an _exit(3) or _exit(4) would mean that
    // the run proved nothing.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    RecordStore next(dir.path());
    ASSERT_EQ(next.open(kT0 + kMinute * 20).fault, RecordFault::None) << next.status().detail;
    const Recovery recovery = next.recover(kT0 + kMinute * 20);
    EXPECT_EQ(recovery.session, 1);
    // Exactly 500: one fewer would be a lost commit, and 501 would mean that the uncommitted "+99"
    // got in.
    EXPECT_EQ(recovery.restoredReadings, static_cast<std::uint64_t>(kReadings));
    std::array<std::string, 5> expected;
    for (const auto& r : readings) expected[static_cast<std::size_t>(r.channel - 1)] += expectedLine(r);
    EXPECT_EQ(recovery.logs, expected);
}

// ---- recovery ----

struct BoxEvent {
    // A value from 1 to 5 clears that box, and the reading beside it is left empty and ignored.
    int clearChannel;  // 0: a reading
    RecordedReading reading;
};

TEST(RecordRecovery, EachBoxComesBackByteForByteAsItsLogLinesAfterTheLastClear) {
    TempDir dir;
    const std::int64_t nearMidnight = 1797206399999;  // 2026-12-13T23:59:59.999 local at +00:00
    // Box 2 is cleared once after a line. Box 4 is cleared twice, both times without a line in it.
    // Boxes 1 and 3 are not cleared, and box 5 is not touched. The offsets differ between readings
    // because each line must use its own reading's offset.
    const std::vector<BoxEvent> events = {
        {0, reading(kT0, 1, "+0.5")},
        {0, reading(kT0 + 1, 2, "-150", Verdict::Fail)},
        {0, reading(kT0 + 2, 3, "+86.4", Verdict::Pass, MeasureMode::SecondsPerDay, "1.7")},
        {2, {}},
        {0, reading(kT0 + 1000, 1, "-12", Verdict::Pass, MeasureMode::Ppm, "20", -330)},
        {0, reading(nearMidnight, 2, "+2592", Verdict::Fail, MeasureMode::SecondsPerMonth, "52", 0)},
        {0, reading(nearMidnight + 1, 2, "+0.0", Verdict::Pass, MeasureMode::SecondsPerDay, "1.7", 0)},
        {4, {}},
        {0, reading(kT0 + 3000, 1, "+9.9", Verdict::Pass, MeasureMode::Ppm, "20", 345)},
        {4, {}},
        {0, reading(kT0 + 4000, 4, "-3", Verdict::Fail, MeasureMode::Ppm, "", 0)},
    };
    std::array<std::string, 5> expected;
    std::uint64_t lines = 0;
    {
        RecordStore store(dir.path());
        openAndStart(store, kT0);
        for (const auto& e : events) {
            if (e.clearChannel) {
                store.clearChannel(e.clearChannel, kT0);
                // The clear replaces the box with one blank instead of adding to it, so the two
                // clears of box 4 in a row still leave a single blank.
                expected[static_cast<std::size_t>(e.clearChannel - 1)] = " ";
            } else {
                store.append(e.reading);
                store.commit();
                expected[static_cast<std::size_t>(e.reading.channel - 1)] += expectedLine(e.reading);
            }
        }
        // Each line ends in one newline, so counting newlines gives the number of readings still
        // on show. Eight are appended and the clear of box 2 removes one, which leaves 7.
        for (const auto& box : expected) lines += static_cast<std::uint64_t>(std::count(box.begin(), box.end(), '\n'));
    }  // no endSession: the window died

    {
        RecordStore store(dir.path());
        ASSERT_EQ(store.open(kT0 + kMinute).fault, RecordFault::None);
        const Recovery recovery = store.recover(kT0 + kMinute);
        store.startSession(session(kT0 + kMinute));
        store.commit();
        EXPECT_EQ(recovery.session, 1);
        EXPECT_EQ(recovery.logs, expected);
        EXPECT_EQ(recovery.restoredReadings, lines);
        store.endSession(kT0 + 2 * kMinute);
    }
    // The midnight pair and a negative offset come out as the clock showed them.
    EXPECT_EQ(expected[1], "  23:59:59..+2592 S \xC3\x97\r\n 0:0:0...+0.0 S !!!\r\n");
    // The first blank is left by the clear, the second begins the line. Hours, minutes and seconds
    // have no leading zeros, and in these literals a fail has two dots and the cross, a pass three
    // dots and "!!!". Fixed text here also catches an error in expectedLine, which the comparison
    // with the recovered logs may share.
    EXPECT_EQ(expected[3], "  11:4:9..-3 PPM \xC3\x97\r\n");

    {
        Db db(dbFile(dir));
        EXPECT_EQ(db.rows("SELECT id, ended_utc_ms, recovered_utc_ms, restored_from FROM sessions"),
                  (std::vector<std::vector<std::string>>{{"1", "NULL", std::to_string(kT0 + kMinute), "NULL"},
                                                         {"2", std::to_string(kT0 + 2 * kMinute), "NULL", "1"}}));
    }
    // Restored once, then ended cleanly: the next start has nothing to restore.
    RecordStore store(dir.path());
    ASSERT_EQ(store.open(kT0 + 3 * kMinute).fault, RecordFault::None);
    const Recovery none = store.recover(kT0 + 3 * kMinute);
    // Session 1 is out because it carries a recovery stamp, session 2 because it has an end time.
    EXPECT_FALSE(none.session);
    EXPECT_EQ(none.logs, (std::array<std::string, 5>{}));
    EXPECT_EQ(none.restoredReadings, 0u);
}

// Session 2 took over session 1's boxes and died too: a box not cleared since carries
// session 1's lines first; a box cleared in either session starts at its last clear.
TEST(RecordRecovery, RestoredBoxesFollowRestoredFromBackToTheirLastClear) {
    TempDir dir;
    // In session 1 the readings get seq 1 to 4 in the order a1, a2, a2b, a3. The clear of channel
    // 2 falls between a2 and a2b, so only a2 is cut off.
    const auto a1 = reading(kT0, 1, "+1"), a2 = reading(kT0 + 1, 2, "+2"), a2b = reading(kT0 + 2, 2, "+3"),
               a3 = reading(kT0 + 3, 3, "+4");
    const auto b1 = reading(kT0 + kMinute, 1, "-1"), b2 = reading(kT0 + kMinute + 1, 2, "-2"),
               b3 = reading(kT0 + kMinute + 2, 3, "-3"), b5 = reading(kT0 + kMinute + 3, 5, "-5");
    const auto c1 = reading(kT0 + 2 * kMinute, 1, "+7");
    {
        RecordStore a(dir.path());
        openAndStart(a, kT0);
        for (const auto& r : {a1, a2}) a.append(r);
        // The clear comes while a1 and a2 have been appended but commit has not been called. It
        // must still take in a2, or a2 would come back in the box.
        a.clearChannel(2, kT0 + 1);
        for (const auto& r : {a2b, a3}) a.append(r);
        a.commit();
    }
    {
        RecordStore b(dir.path());
        ASSERT_EQ(b.open(kT0 + kMinute).fault, RecordFault::None);
        const Recovery r = b.recover(kT0 + kMinute);
        EXPECT_EQ(r.logs, (std::array<std::string, 5>{expectedLine(a1), " " + expectedLine(a2b), expectedLine(a3), "",
                                                      ""}));
        b.startSession(session(kT0 + kMinute));
        for (const auto& rd : {b1, b2, b3}) b.append(rd);
        // This clear also hides a3, which session 1 wrote: going back through restored_from must
        // stop for channel 3 here, while the other channels go on to session 1.
        b.clearChannel(3, kT0 + kMinute + 2);  // after b3: box 3 holds only " "
        b.append(b5);
        b.commit();
    }
    {
        RecordStore c(dir.path());
        ASSERT_EQ(c.open(kT0 + 2 * kMinute).fault, RecordFault::None);
        const Recovery r = c.recover(kT0 + 2 * kMinute);
        EXPECT_EQ(r.session, 2);
        // Box 2 starts at the clear made in session 1, two sessions back, and then runs on through
        // b2.
        EXPECT_EQ(r.logs, (std::array<std::string, 5>{expectedLine(a1) + expectedLine(b1),
                                                      " " + expectedLine(a2b) + expectedLine(b2), " ", "",
                                                      expectedLine(b5)}));
        // The lines counted are a1, b1, a2b, b2 and b5; readings taken over from session 1 count
        // as well as those of session 2.
        EXPECT_EQ(r.restoredReadings, 5u);
        c.startSession(session(kT0 + 2 * kMinute));
        c.append(c1);
        // There is no commit after appending c1, yet the export of session 3 below expects it, so
        // endSession has to write what is still pending.
        c.endSession(kT0 + 3 * kMinute);
    }
    // The log export rebuilds the boxes at each session's end the same way.
    for (const auto& [id, channel, box] : std::vector<std::tuple<int, int, std::string>>{
             {1, 1, expectedLine(a1)},
             {2, 2, " " + expectedLine(a2b) + expectedLine(b2)},
             {3, 1, expectedLine(a1) + expectedLine(b1) + expectedLine(c1)},
             {3, 3, " "}}) {
        SCOPED_TRACE(std::to_string(id) + "/" + std::to_string(channel));
        ExportSelection sel;
        sel.kind = ExportSelection::Kind::Session;
        sel.session = id;
        sel.channel = channel;
        const auto out = dir.path() / "log.txt";
        // A session's export shows the box as it stood when that session ended. Session 1's box 1
        // therefore has a1 without the later b1, while session 3's box 3 is just the blank from
        // the clear in session 2.
        ASSERT_TRUE(exportLog(dbFile(dir), sel, out).ok);
        // The boxes are UTF-8 in memory and the exported log is GBK, so the expected text is
        // converted before the bytes are compared.
        EXPECT_EQ(readBytes(out), utf8ToGbk(box));
    }
}

// ---- exports ----

namespace {

// A closed record file for the export tests. Session 1 has three readings on channels 1, 2 and 1
// and was ended; session 2 has two on channel 2 and was left open. The tests refer to readings by
// their index in written, so adding or reordering any here changes the expected rows there.
struct CsvFixture {
    TempDir dir;
    std::vector<std::pair<int, RecordedReading>> written;  // (session, reading)

    CsvFixture() {
        // The store is local to the constructor, so it is closed before a test exports from the
        // file.
        RecordStore store(dir.path());
        openAndStart(store, kT0);
        std::vector<RecordedReading> first = {
            reading(kT0, 1, "+0.5", Verdict::Pass, MeasureMode::Ppm, "1,5"),
            reading(kT0 + 1000, 2, "-150", Verdict::Fail, MeasureMode::Ppm, "say \"20\""),
            reading(kT0 + 2000, 1, "+86.4", Verdict::Fail, MeasureMode::SecondsPerDay, "上限\r\n1.7", -330),
        };
        first[0].unitSerial = "SN-0001";
        first[2].unitSerial = "批次7,\"A\"";  // a scanned serial with a comma and quotes
        first[1].backlog = true;  // read late, out of a backlog
        for (const auto& r : first) {
            store.append(r);
            written.emplace_back(1, r);
        }
        store.endSession(kT0 + kMinute);
        store.startSession(session(kT0 + 2 * kMinute, "COM4"));
        const std::vector<RecordedReading> second = {
            reading(kT0 + 2 * kMinute, 2, "+2592", Verdict::Pass, MeasureMode::SecondsPerMonth, "52"),
            reading(kT0 + 3 * kMinute, 2, "-0.1", Verdict::Pass, MeasureMode::Ppm, ""),
        };
        for (const auto& r : second) {
            store.append(r);
            written.emplace_back(2, r);
        }
        store.commit();
    }

    // Builds the fields a CSV record should have, in the order of kHeader. Limit and serial pass
    // through visibleText because they may hold control characters; a reading without a check bias
    // gets an empty field, not a 0.
    std::vector<std::string> row(int session, int seq, const RecordedReading& r) const {
        char value[32];
        // %g drops trailing zeros and gives six significant digits, enough for the values here:
        // -150 prints as "-150" and 86.4 as "86.4".
        std::snprintf(value, sizeof value, "%g", r.value);
        return {std::to_string(session), std::to_string(seq), std::to_string(r.utcMs),
                isoLocalTime(r.utcMs, r.utcOffsetMin), std::to_string(r.utcOffsetMin), std::to_string(r.channel),
                std::to_string(r.signByte), std::to_string(r.count), std::string(modeCaption(r.mode)), r.text, value,
                visibleText(r.limitText), std::string(verdictLabel(r.verdict)), visibleText(r.unitSerial),
                std::string(benchFlagText(r.benchFlag)), r.checkBias ? std::to_string(*r.checkBias) : "",
                r.backlog ? "1" : "0"};
    }
};

// These are the columns of the readings table plus local_time, which is worked out from utc_ms and
// utc_offset_min and is not stored.
const std::vector<std::string> kHeader = {"session", "seq",  "utc_ms", "local_time", "utc_offset_min",
                                          "channel", "sign_byte", "count", "mode", "text", "value", "limit_text",
                                          "verdict", "unit_serial", "bench_flag", "check_bias", "backlog"};

}  // namespace

TEST(RecordExport, CsvHasABomAHeaderAndEveryReadingOfTheSelection) {
    CsvFixture f;
    struct Case {
        const char* name;
        ExportSelection sel;
        std::vector<std::size_t> rows;  // indexes into written
    };
    // The selection fields are kind, session, start, end and channel, where channel 0 takes all
    // channels. The range across sessions begins exactly on reading 1 and ends exactly on reading
    // 3, so leaving out either end would lose a row.
    const Case cases[] = {
        {"session 1", {ExportSelection::Kind::Session, 1, 0, 0, 0}, {0, 1, 2}},
        {"last session", {ExportSelection::Kind::LastSession, 0, 0, 0, 0}, {3, 4}},
        {"channel 2 of session 1", {ExportSelection::Kind::Session, 1, 0, 0, 2}, {1}},
        {"range across sessions, ends included",
         {ExportSelection::Kind::TimeRange, 0, kT0 + 1000, kT0 + 2 * kMinute, 0},
         {1, 2, 3}},
        {"range, one channel", {ExportSelection::Kind::TimeRange, 0, kT0, kT0 + 5 * kMinute, 2}, {1, 3, 4}},
        {"range with nothing in it", {ExportSelection::Kind::TimeRange, 0, kT0 - 10, kT0 - 1, 0}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = f.dir.path() / "out.csv";
        const ExportResult result = exportCsv(dbFile(f.dir), c.sel, out);
        ASSERT_TRUE(result.ok) << result.error;
        // The count covers readings only; the header record is the extra one in the size check
        // below.
        EXPECT_EQ(result.readings, c.rows.size());
        const std::string bytes = readBytes(out);
        ASSERT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
        const auto records = parseCsv(bytes.substr(3));
        ASSERT_EQ(records.size(), c.rows.size() + 1);
        EXPECT_EQ(records[0], kHeader);
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            const auto& [session, r] = f.written[c.rows[i]];
            // seq starts at 1 in each session, while the index runs through both. In session 1,
            // index 0 gives 0 + 1 = 1; in session 2, index 3 gives 3 - 2 = 1.
            const int seq = static_cast<int>(c.rows[i]) - (session == 1 ? -1 : 2);
            EXPECT_EQ(records[i + 1], f.row(session, seq, r));
        }
    }
    // The awkward limit texts and serials, as they stand in the file (no bench flag, no bias).
    ExportSelection all{ExportSelection::Kind::Session, 1, 0, 0, 0};
    ASSERT_TRUE(exportCsv(dbFile(f.dir), all, f.dir.path() / "s1.csv").ok);
    const std::string s1 = readBytes(f.dir.path() / "s1.csv");
    // The comma in the limit forces quotes around that field. The two empty fields after the
    // serial are the bench flag and the bias, and the final 0 is the backlog.
    EXPECT_NE(s1.find(",\"1,5\",PASS,SN-0001,,,0\r\n"), std::string::npos);
    // Quotes inside a field are doubled and the field is quoted. This reading has no serial, so
    // three empty fields stand before its backlog of 1.
    EXPECT_NE(s1.find(",\"say \"\"20\"\"\",FAIL,,,,1\r\n"), std::string::npos);
    // A line end in a limit is shown, never breaking the row a spreadsheet reads.
    EXPECT_NE(s1.find(",上限\\x0D\\x0A1.7,FAIL,\"批次7,\"\"A\"\"\",,,0\r\n"), std::string::npos);
    EXPECT_NE(s1.find(",2026-12-13T05:34:07.123-05:30,-330,"), std::string::npos);
}

TEST(RecordExport, IsoLocalTimeHasMillisecondsAndTheOffset) {
    // The time of -1 needs rounding down: it is 999 ms into the second before 1970, while C++
    // division would truncate it to second 0 with -1 ms left over.
    const std::tuple<std::int64_t, int, const char*> cases[] = {
        {kT0, 480, "2026-12-13T19:04:05.123+08:00"},
        {kT0, -330, "2026-12-13T05:34:05.123-05:30"},
        {kT0, 0, "2026-12-13T11:04:05.123+00:00"},
        {0, 0, "1970-01-01T00:00:00.000+00:00"},
        {-1, 0, "1969-12-31T23:59:59.999+00:00"},
        {1835395199999, 60, "2028-02-29T00:59:59.999+01:00"},   // a leap day
        {1798761599000, 840, "2027-01-01T13:59:59.000+14:00"},  // across a year
    };
    for (const auto& [utc, offset, text] : cases) EXPECT_EQ(isoLocalTime(utc, offset), text) << utc << " " << offset;
}

TEST(RecordExport, TimeTextsWithAndWithoutAnOffset) {
    const char* oldTz = std::getenv("TZ");
    // The value is copied because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    const std::string saved = oldTz ? oldTz : "";
    ::setenv("TZ", "CST-8", 1);  // UTC+8, no daylight saving
    ::tzset();
    // Texts without an offset are read in the zone set above. A bare date means local midnight,
    // which is 19 h 4 min 5.123 s before kT0. Impossible dates are refused rather than rolled
    // over: 30 February doesn't become 2 March.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"2026-12-13T19:04:05.123+08:00", kT0},
        {"2026-12-13T11:04:05.123Z", kT0},
        {"2026-12-13 19:04:05.123+0800", kT0},
        {"2026-12-13T06:04:05.123-05", kT0},
        {"2026-12-13T19:04:05.123", kT0},  // local
        {"2026-12-13T19:04:05", kT0 - 123},
        {"2026-12-13T19:04", kT0 - 5123},
        {"2026-12-13", kT0 - (19 * 3600 + 4 * 60 + 5) * 1000 - 123},
        {"2026-02-30", std::nullopt},
        {"2026-13-01", std::nullopt},
        {"2026-12-13T24:00", std::nullopt},
        {"2026-12-13T19", std::nullopt},
        {"2026-12-13T19:04:05+8", std::nullopt},
        {"2026-12-13T19:04:05.", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    // EXPECT doesn't leave the test on a mismatch, so the code below that restores TZ still runs
    // and later tests in this process don't inherit the changed zone.
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseTimeText(text), expected) << text;
    if (oldTz) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

TEST(RecordExport, ALogIsTheGbkTextTheSaveButtonWrites) {
    CsvFixture f;
    const auto out = f.dir.path() / "log.txt";
    ExportSelection sel{ExportSelection::Kind::Session, 1, 0, 0, 2};
    ExportResult result = exportLog(dbFile(f.dir), sel, out);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.readings, 1u);
    EXPECT_EQ(readBytes(out), " 19:4:6..-150 PPM \xA1\xC1\r\n");  // the cross as GBK A1 C1

    // A time range: the channel's lines in it, across sessions, no clear involved.
    sel = {ExportSelection::Kind::TimeRange, 0, kT0 + 1000, kT0 + 2 * kMinute, 2};
    // The end of the range is the time of session 2's first reading, 19:06:05, which is included.
    // Its second reading, a minute later, is not.
    result = exportLog(dbFile(f.dir), sel, out);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(readBytes(out), " 19:4:6..-150 PPM \xA1\xC1\r\n 19:6:5...+2592 S !!!\r\n");
}

// A mode the record holds that no mode of this program has (an edited or damaged file):
// its lines name no unit rather than one the reading may not be in.
TEST(RecordExport, ALogLineOfAnUnknownModeNamesNoUnit) {
    // "ppm" differs from the real caption only in case, so the match has to be exact.
    for (const char* caption : {"ppm", "PPB", "S/H", ""}) {
        CsvFixture f;
        // The handle is a temporary and is closed at the end of the statement, before the export
        // opens the file. Seq 2 of session 1 is the "-150" on channel 2.
        Db(dbFile(f.dir), false).exec(std::string("UPDATE readings SET mode = '") + caption +
                                      "' WHERE session = 1 AND seq = 2");
        const auto out = f.dir.path() / "log.txt";
        // Both ways to a log line are covered, the box of a session and a time range, as each must
        // treat the unknown mode alike.
        const ExportSelection selections[] = {{ExportSelection::Kind::Session, 1, 0, 0, 2},
                                              {ExportSelection::Kind::TimeRange, 0, kT0, kT0 + 1000, 2}};
        for (const ExportSelection& sel : selections) {
            const ExportResult result = exportLog(dbFile(f.dir), sel, out);
            ASSERT_TRUE(result.ok) << result.error;
            // The blanks on both sides of the unit stay when the unit is empty, hence two in a
            // row.
            EXPECT_EQ(readBytes(out), " 19:4:6..-150  \xA1\xC1\r\n") << caption;
        }
    }
}

// An export writes files as every save of this program does (files/file_write.h).
TEST(RecordExport, AFifoNobodyReadsFailsAtOnceAndANewFileTakesTheUmask) {
    CsvFixture f;
    const fs::path fifo = f.dir.path() / "pipe.csv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    {
        // Opening a FIFO for writing normally waits until somebody opens it for reading, which
        // could hang the whole test run. With O_NONBLOCK the open fails at once with ENXIO, the
        // error looked for below.
        clocktest::testing::StuckWriterRescue rescue(fifo);
        const ExportResult r = exportCsv(dbFile(f.dir), {}, fifo.string());
        EXPECT_FALSE(rescue.finish()) << "the export blocked until a reader opened the FIFO";
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(std::strerror(ENXIO)), std::string::npos) << r.error;
        // The export must not put a regular file in the place of the pipe.
        EXPECT_TRUE(fs::is_fifo(fifo));
    }
    for (const mode_t mask : {mode_t{022}, mode_t{002}, mode_t{077}}) {
        // Each mask gets a new name, so that the export creates the file. The number is decimal:
        // 022 gives "new-18.csv".
        const fs::path out = f.dir.path() / ("new-" + std::to_string(mask) + ".csv");
        // The umask belongs to the whole process, so it is put back right after the export and
        // before an ASSERT can leave the test.
        const mode_t saved = ::umask(mask);
        const ExportResult r = exportCsv(dbFile(f.dir), {}, out.string());
        ::umask(saved);
        ASSERT_TRUE(r.ok) << r.error;
        struct stat st {};
        ASSERT_EQ(::stat(out.c_str(), &st), 0);
        // The mask 0777 drops the file type bits. The expected modes are 0644 for 022, 0664 for
        // 002 and 0600 for 077.
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << mask;
    }
}

TEST(RecordExport, FailuresSayWhyAndLeaveTheOutputAlone) {
    CsvFixture f;
    const auto out = f.dir.path() / "kept.csv";
    // Known content in the output file shows whether a failed export has truncated or replaced it.
    writeBytes(out, "old");
    struct Case {
        const char* name;
        fs::path db;
        ExportSelection sel;
        bool log;
        const char* errorHas;
    };
    // The third case passes the output file itself as the record; its content "old" is no SQLite
    // database. The log case fails because the default selection names no channel, which a log
    // needs, while a CSV export accepts it.
    const Case cases[] = {
        {"no such session", dbFile(f.dir), {ExportSelection::Kind::Session, 9, 0, 0, 0}, false, "no session 9"},
        {"no record file", f.dir.path() / "none.sqlite", {}, false, "no record file"},
        {"not a record file", out, {}, false, "kept.csv"},
        {"a log needs a channel", dbFile(f.dir), {}, true, "channel"},
        {"a range backwards", dbFile(f.dir), {ExportSelection::Kind::TimeRange, 0, kT0, kT0 - 1, 0}, false,
         "ends before"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ExportResult r = c.log ? exportLog(c.db, c.sel, out) : exportCsv(c.db, c.sel, out);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(c.errorHas), std::string::npos) << r.error;
        EXPECT_EQ(readBytes(out), "old");
    }
    // Into a folder that is not there: an error, and no temporary file left anywhere.
    const ExportResult r = exportCsv(dbFile(f.dir), {}, (f.dir.path() / "gone" / "x.csv").string());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("gone"), std::string::npos) << r.error;
    // A leading dot is taken as the mark of a temporary file. The scan covers the directory of all
    // the failed exports above, not just the last one.
    for (const auto& e : fs::directory_iterator(f.dir.path()))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}
