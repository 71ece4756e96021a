// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/record/record_writer.h"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "core/record/record_listener.h"
#include "core/sql/sqlite_db.h"

namespace clocktest {

namespace {

// Queued readings that send the writer to work before anyone asks for a commit: at the
// line's full rate about one screen refresh's worth, so a commit before a paint finds
// most of them appended already and waits for little more than the commit itself.
constexpr std::size_t kEagerReadings = 32;

}  // namespace

RecordWriter::RecordWriter(RecordStore& store, const WallClock& clock)
    : store_(store), clock_(clock), file_(store.filePath()) {
    state_ = {store_.status(), store_.sessionId(), store_.lastSeq()};
    thread_ = std::thread([this] { run(); });
    syncThread_ = std::thread([this] { runSync(); });
}

RecordWriter::~RecordWriter() {
    handOver(false);
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    work_.notify_one();
    syncWork_.notify_one();
    thread_.join();
    syncThread_.join();
}

void RecordWriter::readingJudged(const JudgedReading& judged) {
    toRecordedReading(judged, std::get<RecordedReading>(pending_.emplace_back(RecordedReading{})));
}

void RecordWriter::batchEnded() { handOver(false); }

void RecordWriter::channelCleared(int channel) {
    pending_.emplace_back(Clear{channel, clock_.now().utcMs});
    handOver(true);
}

void RecordWriter::clearUndone(int channel, bool undone) {
    pending_.emplace_back(UndoClear{channel, clock_.now().utcMs, undone});
    handOver(true);
}

void RecordWriter::unitSerialChanged(int channel, const std::string& serial) {
    pending_.emplace_back(SerialSet{channel, clock_.now().utcMs, serial});
    handOver(true);
}

std::uint64_t RecordWriter::handOver(bool commit) {
    const std::size_t handed = pending_.size();
    bool wake = commit;
    std::uint64_t queued = 0;
    {
        const std::lock_guard lock(mutex_);
        // Swapped when the writer has taken everything, so the buffers go round and keep
        // their capacity; appended otherwise.
        if (queue_.empty()) queue_.swap(pending_);
        else std::move(pending_.begin(), pending_.end(), std::back_inserter(queue_));
        queued_ += handed;
        commitWanted_ = commitWanted_ || commit;
        wake = wake || queue_.size() >= kEagerReadings;
        queued = queued_;
    }
    pending_.clear();
    if (wake) work_.notify_one();
    return queued;
}

bool RecordWriter::commitBefore(std::chrono::milliseconds limit) {
    const std::uint64_t target = handOver(false);
    std::unique_lock lock(mutex_);
    if (committedOps_ >= target) return true;
    commitWanted_ = true;
    work_.notify_one();
    return committed_.wait_for(lock, limit, [&] { return committedOps_ >= target; });
}

void RecordWriter::requestSync() {
    handOver(false);
    {
        const std::lock_guard lock(mutex_);
        // What was judged before now goes to the disk: committed first, then forced.
        commitWanted_ = true;
        retryWanted_ = true;
        syncAfter_ = queued_;
    }
    work_.notify_one();
}

RecordWriter::State RecordWriter::state() const {
    const std::lock_guard lock(mutex_);
    State state = state_;
    state.syncs = syncs_;
    if (!syncError_.empty() && state.status.fault == RecordFault::None) {
        state.status.fault = RecordFault::WriteFailed;
        state.status.detail = syncError_;
    }
    return state;
}

void RecordWriter::run() {
    std::vector<Op> work;
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return stop_ || commitWanted_ || queue_.size() >= kEagerReadings; });
        // A stop commits what is queued, like any other request.
        const bool commit = commitWanted_ || stop_;
        const bool last = stop_;
        const bool retry = retryWanted_ || stop_;
        commitWanted_ = false;
        retryWanted_ = false;
        work.swap(queue_);  // queue_ takes the old batch's capacity
        const std::uint64_t upTo = queued_;
        lock.unlock();

        for (Op& op : work) {
            if (const auto* reading = std::get_if<RecordedReading>(&op)) store_.append(*reading);
            else if (const auto* clear = std::get_if<Clear>(&op)) store_.clearChannel(clear->channel, clear->utcMs);
            else if (const auto* undo = std::get_if<UndoClear>(&op))
                store_.undoClear(undo->channel, undo->utcMs, undo->undone);
            else if (const auto* scan = std::get_if<SerialSet>(&op))
                store_.setUnitSerial(scan->channel, scan->utcMs, scan->serial);
        }
        work.clear();
        if (commit) store_.commit();
        if (retry) store_.retryHeld();
        State now{store_.status(), store_.sessionId(), store_.lastSeq()};

        lock.lock();
        state_ = std::move(now);
        if (commit) {
            committedOps_ = upTo;
            committed_.notify_all();
            syncWork_.notify_one();
        }
        if (last && queue_.empty()) return;
    }
}

namespace {

// A connection of the sync thread's own: a checkpoint through it copies what the writer
// committed while the writer goes on committing (WAL allows one writer beside a
// checkpoint). Closed, with the reason in error, when the file cannot be opened.
sql::Database openForCheckpoints(const std::filesystem::path& file, std::string& error) {
    sql::Database db;
    if (const int rc = db.open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX); rc != SQLITE_OK) {
        error = db ? db.error() : "out of memory";
        db.close();
        return db;
    }
    db.busyTimeout(50);
    // NORMAL in WAL mode: the WAL is forced to disk before the checkpoint copies it, and
    // the file after.
    db.exec("PRAGMA synchronous=NORMAL");
    return db;
}

}  // namespace

void RecordWriter::runSync() {
    sql::Database db;
    std::unique_lock lock(mutex_);
    for (;;) {
        syncWork_.wait(lock, [&] { return stop_ || (syncAfter_ && committedOps_ >= *syncAfter_); });
        if (stop_) break;
        syncAfter_.reset();
        lock.unlock();
        std::string error;
        if (!db) db = openForCheckpoints(file_, error);
        if (db) {
            const int rc = sqlite3_wal_checkpoint_v2(db.get(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            // Busy: a reader holds part of the WAL; the WAL was still forced to disk, and the
            // rest is copied next time.
            if (rc != SQLITE_OK && rc != SQLITE_BUSY) error = db.error();
        }
        lock.lock();
        if (error.empty()) ++syncs_;
        syncError_ = std::move(error);
    }
    lock.unlock();
    db.close();
}

}  // namespace clocktest
