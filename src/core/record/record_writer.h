// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "core/judging/reading_listener.h"
#include "core/record/record_store.h"

namespace clocktest {

// Keeps the record on a thread of its own, so the window's thread never runs SQLite or
// waits on the disk while readings come in: it only queues a copy of each judged reading
// and each clear, a chunk of serial bytes' worth at a time. The writer thread appends them in order as they come (a few µs each)
// and commits when asked:
//   - commitBefore(): the window asks before anything paints, so a reading reaches the
//     screen only once a commit has handed it to the kernel, and a process killed at any
//     moment loses no reading that was shown;
//   - a clear of a channel's log, at once, as the user's action it is;
//   - requestSync(), once a second: commit, then force the file to the disk. The forcing
//     (a WAL checkpoint, a few ms to tens of ms of fsync) runs on a third thread through
//     its own connection, so a commit the window waits for never waits behind the disk.
// Between commits the readings are in the open transaction; at most one commit per paint
// of the window, which is what keeps the record's cost small at the line's full rate.
class RecordWriter final : public ReadingListener {
public:
    // What the store says after the writer's last pass; the window's thread may not ask
    // the store itself while the writer has it.
    struct State {
        RecordStatus status;
        std::optional<std::int64_t> session;
        std::int64_t lastSeq = 0;  // readings given a seq in this session, committed or not
        std::uint64_t syncs = 0;   // times the file was forced to the disk
    };

    // store: open, its session started; the writer has it to itself until it is destroyed.
    RecordWriter(RecordStore& store, const WallClock& clock);
    // Writes and commits everything queued, then ends the thread.
    ~RecordWriter() override;
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    void readingJudged(const JudgedReading& judged) override;
    void batchEnded() override;
    void channelCleared(int channel) override;
    void clearUndone(int channel, bool undone) override;
    void unitSerialChanged(int channel, const std::string& serial) override;

    // Waits until everything queued before the call is committed, but no longer than
    // limit. False when the limit ran out first (the disk is holding the writer up).
    bool commitBefore(std::chrono::milliseconds limit);
    // Commits and forces the file to the disk, on the writer thread; returns at once.
    void requestSync();

    State state() const;

private:
    struct Clear {
        int channel;
        std::int64_t utcMs;
    };
    struct UndoClear {
        int channel;
        std::int64_t utcMs;
        bool undone;
    };
    struct SerialSet {
        int channel;
        std::int64_t utcMs;
        std::string serial;
    };
    using Op = std::variant<RecordedReading, Clear, UndoClear, SerialSet>;

    // Moves what this thread has gathered to the writer's queue; with commit, asks for a
    // commit of it. Returns the ops queued so far.
    std::uint64_t handOver(bool commit);
    void run();
    void runSync();

    RecordStore& store_;
    const WallClock& clock_;

    // The window's thread gathers a chunk's readings here without a lock and hands them
    // over at the chunk's end: one lock a chunk, not one a reading.
    std::vector<Op> pending_;

    mutable std::mutex mutex_;
    std::condition_variable work_;       // the writer: something to do
    std::condition_variable committed_;  // waiters in commitBefore(): a commit ended
    std::vector<Op> queue_;
    std::uint64_t queued_ = 0;     // ops ever queued
    std::uint64_t committedOps_ = 0;  // of those, ops written and committed
    bool commitWanted_ = false;
    bool retryWanted_ = false;  // once a second: try the readings held since a failed write
    bool stop_ = false;
    State state_;
    // The sync thread's: the commit it waits for, and what its last checkpoint met.
    std::condition_variable syncWork_;
    std::optional<std::uint64_t> syncAfter_;
    std::string syncError_;
    std::uint64_t syncs_ = 0;
    const std::filesystem::path file_;
    std::thread thread_;  // last: they start once everything above is in place
    std::thread syncThread_;
};

}  // namespace clocktest
