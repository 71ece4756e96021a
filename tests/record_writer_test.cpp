// SPDX-License-Identifier: GPL-3.0-or-later
// The record written on a thread of its own: the same rows as writing on the caller's
// thread, every reading in the file once a commit is asked for, nothing queued lost at
// the end, and faults seen from the window's side. Real SQLite files.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "core/record/record_listener.h"
#include "core/record/record_writer.h"
#include "support/record_support.h"

using namespace clocktest;
using namespace record_test;

namespace {

constexpr std::int64_t kT0 = 1797159845123;
constexpr auto kNoHurry = std::chrono::seconds(30);

struct FixedWallClock final : WallClock {
    WallTime time{kT0, 480};
    WallTime now() const override { return time; }
};

fs::path dbFile(const TempDir& dir) { return dir.path() / RecordStore::kFileName; }

// A judged reading as the pipeline hands it on: views into strings it owns.
struct Judged {
    Reading reading;
    std::string text, limit, serial;
    JudgedReading judged;

    Judged(const RecordedReading& r, std::string unitSerial)
        : text(r.text), limit(r.limitText), serial(std::move(unitSerial)) {
        reading.channel = static_cast<std::uint8_t>(r.channel);
        reading.signByte = r.signByte;
        reading.count = r.count;
        judged = {r.channel, &reading, r.mode, text, 0.0f, r.value, limit, r.verdict, {r.utcMs, r.utcOffsetMin},
                  serial};
    }
};

// What the pipeline does to a listener: readings, the end of each chunk, clears.
struct Step {
    enum Kind { Reading, EndOfChunk, Clear } kind;
    int n;  // the reading's number, or the cleared channel
};

std::vector<Step> script() {
    std::vector<Step> steps;
    int n = 0;
    // Chunks around the writer's eager size, clears between and inside chunks.
    for (const int chunk : {1, 7, 31, 32, 33, 100, 3}) {
        for (int i = 0; i < chunk; ++i) {
            steps.push_back({Step::Reading, n++});
            if (n % 41 == 0) steps.push_back({Step::Clear, n % 5 + 1});
        }
        steps.push_back({Step::EndOfChunk, 0});
        if (chunk == 32) steps.push_back({Step::Clear, 3});
    }
    return steps;
}

RecordedReading nth(int n) {
    RecordedReading r = reading(kT0 + n * 13, n % 5 + 1, (n % 3 ? "+" : "-") + std::to_string(n % 50) + ".5",
                                n % 4 ? Verdict::Pass : Verdict::Fail, n % 2 ? MeasureMode::Ppm : MeasureMode::SecondsPerDay,
                                n % 6 ? "20" : "上限 1.5");
    return r;
}

void play(ReadingListener& listener, FixedWallClock& clock, const std::vector<Step>& steps) {
    for (const Step& s : steps) {
        switch (s.kind) {
        case Step::Reading: {
            const Judged j(nth(s.n), s.n % 3 ? "" : "SN-" + std::to_string(s.n));
            listener.readingJudged(j.judged);
            break;
        }
        case Step::EndOfChunk: listener.batchEnded(); break;
        case Step::Clear:
            clock.time.utcMs += 1;
            listener.channelCleared(s.n);
            break;
        }
    }
}

void openAndStart(RecordStore& store) {
    ASSERT_EQ(store.open(kT0).fault, RecordFault::None) << store.status().detail;
    store.startSession(session(kT0));
}

// Readings from..to-1 as the pipeline hands them on; with a serial prefix each carries its
// own unit serial (prefix and number).
void judge(ReadingListener& listener, int from, int to, const std::string& serialPrefix = {}) {
    for (int n = from; n < to; ++n) {
        const Judged j(nth(n), serialPrefix.empty() ? "" : serialPrefix + std::to_string(n));
        listener.readingJudged(j.judged);
    }
}

// A record file opened and its session started, for one writer.
class RecordWriterOnAFile : public ::testing::Test {
protected:
    void SetUp() override { openAndStart(store); }
    fs::path file() const { return dbFile(dir); }

    TempDir dir;
    FixedWallClock clock;
    RecordStore store{dir.path()};
};

const char* const kReadingColumns =
    "SELECT seq, utc_ms, utc_offset_min, channel, sign_byte, count, mode, text, value, limit_text, verdict, "
    "unit_serial FROM readings ORDER BY seq";
const char* const kClearColumns = "SELECT channel, utc_ms, last_seq FROM clears ORDER BY rowid";

}  // namespace

TEST(RecordWriter, WritesTheSameRowsAsWritingOnTheCallersThread) {
    const std::vector<Step> steps = script();
    TempDir here, there;
    {
        FixedWallClock clock;
        RecordStore store(here.path());
        openAndStart(store);
        RecordListener listener(store, clock);
        play(listener, clock, steps);
    }
    {
        FixedWallClock clock;
        RecordStore store(there.path());
        openAndStart(store);
        RecordWriter writer(store, clock);
        play(writer, clock, steps);
        ASSERT_TRUE(writer.commitBefore(kNoHurry));
        const RecordWriter::State state = writer.state();
        EXPECT_EQ(state.lastSeq, 207);
        EXPECT_EQ(state.session, 1);
        EXPECT_TRUE(state.status.recording);
        EXPECT_EQ(state.status.notRecorded, 0u);
    }
    Db expected(dbFile(here)), actual(dbFile(there));
    const auto rows = expected.rows(kReadingColumns);
    ASSERT_EQ(rows.size(), 207u);
    EXPECT_EQ(actual.rows(kReadingColumns), rows);
    const auto clears = expected.rows(kClearColumns);
    ASSERT_EQ(clears.size(), 6u);
    EXPECT_EQ(actual.rows(kClearColumns), clears);
}

// The window asks before each paint; whatever the chunk sizes, an outside reader then sees
// every reading judged so far. A lost wake-up would hang here rather than pass.
TEST_F(RecordWriterOnAFile, EveryReadingJudgedIsInTheFileWhenACommitReturns) {
    RecordWriter writer(store, clock);
    Db reader(file());
    const int sizes[] = {0, 1, 5, 31, 32, 33, 64, 200};
    int n = 0;
    for (int round = 0; round < 120; ++round) {
        // In chunks of at most 16 readings, as the port hands them over.
        for (const int end = n + sizes[round % 8]; n < end;) {
            const int chunkEnd = std::min(n + 16, end);
            judge(writer, n, chunkEnd);
            n = chunkEnd;
            writer.batchEnded();
        }
        writer.batchEnded();
        if (round % 10 == 9) writer.requestSync();
        ASSERT_TRUE(writer.commitBefore(kNoHurry));
        ASSERT_EQ(reader.value("SELECT count(*) FROM readings"), std::to_string(n)) << "round " << round;
    }
    EXPECT_EQ(writer.state().lastSeq, n);
}

TEST_F(RecordWriterOnAFile, WhatIsQueuedAtTheEndIsCommitted) {
    {
        RecordWriter writer(store, clock);
        judge(writer, 0, 77);
        writer.channelCleared(2);
        judge(writer, 77, 80);
    }
    Db reader(file());
    EXPECT_EQ(reader.value("SELECT count(*) FROM readings"), "80");
    EXPECT_EQ(reader.rows(kClearColumns), (std::vector<std::vector<std::string>>{{"2", std::to_string(kT0), "77"}}));
    // The store is the caller's again and goes on as before.
    store.endSession(kT0 + 1000);
    EXPECT_NE(reader.value("SELECT ended_utc_ms FROM sessions"), "NULL");
}

// Once a sync has run, what was judged before it is in the file itself, not only in the
// WAL beside it: the file copied alone holds it.
TEST_F(RecordWriterOnAFile, ASyncPutsWhatWasJudgedIntoTheFileItself) {
    TempDir copy;
    RecordWriter writer(store, clock);
    judge(writer, 0, 300);
    writer.batchEnded();
    writer.requestSync();
    // The sync runs on a thread of its own; nothing to time, only to wait for.
    const auto giveUp = std::chrono::steady_clock::now() + kNoHurry;
    while (writer.state().syncs == 0 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    ASSERT_EQ(writer.state().syncs, 1u) << writer.state().status.detail;
    EXPECT_EQ(writer.state().status.fault, RecordFault::None);
    fs::copy_file(file(), dbFile(copy));
    EXPECT_EQ(Db(dbFile(copy)).value("SELECT count(*) FROM readings"), "300");
}

// A full disk met on the writer's thread reaches the window through state(); the readings
// it kept out wait in memory, and the once-a-second sync request writes them when there
// is room again.
TEST_F(RecordWriterOnAFile, AFullFileIsSeenFromTheWindowsSide) {
    store.sync();
    store.limitFileSize(static_cast<std::int64_t>(fs::file_size(file())));
    RecordWriter writer(store, clock);
    int n = 0;
    for (int round = 0; round < 400 && writer.state().status.fault == RecordFault::None; ++round, n += 16) {
        judge(writer, n, n + 16, "a serial number long enough to take some room ");
        writer.batchEnded();
        ASSERT_TRUE(writer.commitBefore(kNoHurry));
    }
    const RecordWriter::State state = writer.state();
    EXPECT_EQ(state.status.fault, RecordFault::DiskFull) << state.status.detail;
    EXPECT_FALSE(state.status.recording);
    EXPECT_GT(state.status.held, 0u);
    EXPECT_EQ(state.status.notRecorded, 0u);
    EXPECT_EQ(Db(file()).value("SELECT count(*) FROM readings"),
              std::to_string(static_cast<std::uint64_t>(n) - state.status.held));

    store.limitFileSize(std::int64_t{1} << 40);  // on the writer's connection; it is between passes
    writer.requestSync();
    const auto giveUp = std::chrono::steady_clock::now() + kNoHurry;
    while (writer.state().status.held > 0 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    EXPECT_EQ(writer.state().status.fault, RecordFault::None) << writer.state().status.detail;
    EXPECT_TRUE(writer.state().status.recording);
    EXPECT_EQ(Db(file()).value("SELECT count(*) FROM readings"), std::to_string(n));
}

// Another connection holding the file's write lock (the forwarder saving its progress, a
// slow disk under its commit) for longer than the writer waits (50 ms): the writer's batch
// fails as busy. Its readings wait and are written at the next once-a-second sync, none
// lost.
TEST_F(RecordWriterOnAFile, AnotherWriterHoldingTheFileDelaysReadingsButLosesNone) {
    RecordWriter writer(store, clock);
    judge(writer, 0, 10);
    writer.batchEnded();
    ASSERT_TRUE(writer.commitBefore(kNoHurry));

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other,
                           "BEGIN IMMEDIATE; INSERT INTO forwarding(target, session, forwarded_seq, forwarded_clear) "
                           "VALUES('central', 1, 10, 0)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(other);
    judge(writer, 10, 110);
    writer.batchEnded();
    ASSERT_TRUE(writer.commitBefore(kNoHurry));
    EXPECT_EQ(writer.state().status.notRecorded, 0u);
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);

    writer.requestSync();
    const auto giveUp = std::chrono::steady_clock::now() + kNoHurry;
    while (writer.state().syncs == 0 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    judge(writer, 110, 120);
    writer.batchEnded();
    ASSERT_TRUE(writer.commitBefore(kNoHurry));
    EXPECT_EQ(writer.state().status.notRecorded, 0u);
    EXPECT_EQ(writer.state().status.fault, RecordFault::None) << writer.state().status.detail;
    Db db(file());
    EXPECT_EQ(db.value("SELECT count(*) FROM readings"), "120");
    EXPECT_EQ(db.value("SELECT max(seq) FROM readings"), "120");
    EXPECT_EQ(db.value("SELECT group_concat(utc_ms - " + std::to_string(kT0) + ") FROM (SELECT utc_ms FROM readings "
                       "WHERE seq IN (10, 11, 110, 111) ORDER BY seq)"),
              "117,130,1417,1430");
}

// A clear is the user's action, not the end of a chunk: whoever calls it (today the
// pipeline ends the chunk first; a later caller may not), the clear and the readings
// judged before it are in the file for another connection without a batch end. On the
// caller's thread at once; from the writer's thread as soon as it has run, with no
// commitBefore() asked.
TEST(RecordListeners, AClearWithoutABatchEndIsInTheFileForAnotherConnection) {
    for (const bool ownThread : {false, true}) {
        SCOPED_TRACE(ownThread ? "RecordWriter" : "RecordListener");
        TempDir dir;
        FixedWallClock clock;
        RecordStore store(dir.path());
        openAndStart(store);
        std::unique_ptr<ReadingListener> listener;
        if (ownThread) listener = std::make_unique<RecordWriter>(store, clock);
        else listener = std::make_unique<RecordListener>(store, clock);
        const auto seen = [&](const std::vector<std::vector<std::string>>& expected) {
            const std::string sql =
                "SELECT (SELECT count(*) FROM readings), channel, utc_ms, last_seq FROM clears ORDER BY rowid";
            return ownThread ? queryUntil(dbFile(dir), sql, expected) : query(dbFile(dir), sql);
        };

        judge(*listener, 0, 3);
        clock.time.utcMs = kT0 + 1;
        listener->channelCleared(4);
        const std::vector<std::vector<std::string>> afterFirst{{"3", "4", std::to_string(kT0 + 1), "3"}};
        ASSERT_EQ(seen(afterFirst), afterFirst);

        judge(*listener, 3, 5);
        clock.time.utcMs = kT0 + 2;
        listener->channelCleared(1);
        const std::vector<std::vector<std::string>> afterSecond{{"5", "4", std::to_string(kT0 + 1), "3"},
                                                                {"5", "1", std::to_string(kT0 + 2), "5"}};
        EXPECT_EQ(seen(afterSecond), afterSecond);
    }
}
