// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The local record as the forwarder's outbox (SQLite only, no network): what a central
// server already has of each session (the record's forwarding table), what is left to
// send, the next batch of a session's readings and clears as the server is to get them,
// and saving what the server confirmed.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/time/wall_clock.h"
#include "core/sql/sqlite_db.h"

namespace clocktest::outbox {

// What the server has of one local session.
struct Progress {
    std::int64_t seq = 0;    // readings 1 … seq are there
    std::int64_t clear = 0;  // the session's clears up to this local row id are there
    bool rowSent = false;    // the session's row is there, with these two ends
    std::optional<std::int64_t> ended;
    std::optional<std::int64_t> recovered;
    // Which of the session's clears the server has as undone (Ctrl+Z), as undoState()
    // writes it; unknown until sent by this run.
    std::optional<std::string> undoSent;
};

struct SessionRow {
    std::int64_t id = 0;
    std::int64_t started = 0;
    std::optional<std::int64_t> ended, recovered, restoredFrom;
    std::string host, version, port, device;
};

struct Refusal {
    std::int64_t session = 0;
    std::int64_t seq = 0;
    std::string sqlState;
    std::string reason;  // the server's words
    std::int64_t atUtcMs = 0;
};

struct Pending {
    SessionRow row;
    std::int64_t maxSeq = 0;
    std::int64_t maxClear = 0;
    bool rowChanged = false;
    // A clear the server has was undone or redone since: every clear goes again.
    bool undoChanged = false;
    std::string undoState;
};

// A clear as the server is to get it, its columns as text.
struct Clear {
    std::string id, channel, utcMs, lastSeq;
    std::optional<std::string> undone;
};

// The readings' columns as the server is to get them: seq, utc_ms, utc_offset_min,
// channel, sign_byte, count, mode, text, value, limit_text, verdict, unit_serial, backlog,
// bench_flag, check_bias.
inline constexpr int kReadingColumns = 15;

// One batch of a session, read in one snapshot of the record.
struct Batch {
    std::vector<std::string> values;  // kReadingColumns texts a reading
    std::vector<bool> isNull;
    std::int64_t lastSeq = 0;         // the last reading read, sent or set aside
    std::vector<Clear> clears;        // the clears to send with it
    std::int64_t lastClear = 0;       // the position after them
    std::string undoState;            // the session's clears as the undo state says them
    bool allClears = true;            // every clear of the session goes in this batch or is there
    std::vector<Refusal> refused;     // readings that cannot be sent at all (a NUL byte)
    std::size_t readings() const { return values.size() / kReadingColumns; }
};

std::int64_t nowUtcMs();

class Outbox {
public:
    // Opens the record read-only with what target (the server and the bench) already
    // has. False with the reason in *error.
    bool open(const std::filesystem::path& recordFile, const std::string& target, std::string* error);
    // Looks at what the record holds beyond what the server has, in one read snapshot.
    bool scan(std::string* error);
    // The next batch of p: up to batchReadings readings after what the server has, and
    // the clears that go with them.
    bool read(const Pending& p, int batchReadings, Batch& batch, std::string* error);
    // The server took a batch: the session's position is next, and refused are set aside.
    void confirmed(std::int64_t session, const Progress& next, const std::vector<Refusal>& refused);

    const Progress& progress(std::int64_t session) { return progress_[session]; }
    const std::vector<Pending>& pending() const { return pending_; }
    std::uint64_t behind() const { return behind_; }
    std::optional<WallTime> behindSince() const { return behindSince_; }
    std::uint64_t refusedCount() const { return refusedCount_; }
    const std::string& refusedSqlState() const { return refusedSqlState_; }

private:
    sql::Database db_;
    std::map<std::int64_t, Progress> progress_;
    std::set<std::int64_t> done_;  // ended sessions wholly on the server
    std::int64_t firstOpen_ = 0;   // no session below this one has anything left to send
    std::vector<Pending> pending_;
    std::uint64_t behind_ = 0;
    std::optional<WallTime> behindSince_;
    std::map<std::int64_t, std::set<std::int64_t>> refused_;  // session -> seqs set aside
    std::uint64_t refusedCount_ = 0;
    std::string refusedSqlState_;
};

// Saves what the server confirmed into the record's forwarding tables, one transaction on
// db, which it opens on first use (a connection for the record's writing thread). Never
// waits for a lock. False when nothing was saved.
bool saveProgress(sql::Database& db, const std::filesystem::path& recordFile, const std::string& target,
                  const std::map<std::int64_t, Progress>& progress, const std::vector<Refusal>& refusals);

}  // namespace clocktest::outbox
