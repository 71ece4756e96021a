// SPDX-License-Identifier: GPL-3.0-or-later
// The forwarder's outbox in the local record (outbox.h).
#include "core/central/outbox.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

namespace clocktest::outbox {

namespace {

// The session's clears and which are undone, "rowid:undone_order," each (the order empty
// for a clear in force): what the server must agree with. A clear is undone or redone
// only while its session runs, so a session is one short string of a few clicks.
constexpr const char* kUndoStateSql =
    "SELECT coalesce(group_concat(rowid || ':' || coalesce(undone_order, ''), ','), '') "
    "FROM (SELECT rowid, undone_order FROM clears WHERE session = ?1 ORDER BY rowid)";

}  // namespace

std::int64_t nowUtcMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool Outbox::open(const std::filesystem::path& recordFile, const std::string& target, std::string* error) {
    if (db_) return true;
    const int rc = db_.open(recordFile, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    if (rc != SQLITE_OK) {
        *error = recordFile.string() + ": " + sqlite3_errstr(rc);
        db_.close();
        return false;
    }
    // The window holds the write lock only for the moment of a commit.
    db_.busyTimeout(2000);
    {
        sql::Statement s(db_.get(),
                    "SELECT session, forwarded_seq, forwarded_clear, sent_ended_utc_ms, sent_recovered_utc_ms "
                    "FROM forwarding WHERE target = ?1");
        if (!s.prepared()) {
            *error = recordFile.string() + ": " + db_.error();
            s.finalize();
            db_.close();
            return false;
        }
        s.bindText(1, target);
        while (s.step() == SQLITE_ROW) {
            Progress& p = progress_[s.int64(0)];
            p.seq = s.int64(1);
            p.clear = s.int64(2);
            p.rowSent = true;
            p.ended = s.optionalInt64(3);
            p.recovered = s.optionalInt64(4);
        }
    }
    sql::Statement refused(db_.get(),
                      "SELECT session, seq, sql_state FROM forwarding_refused WHERE target = ?1 ORDER BY refused_utc_ms");
    if (refused.prepared()) {
        refused.bindText(1, target);
        while (refused.step() == SQLITE_ROW) {
            if (refused_[refused.int64(0)].insert(refused.int64(1)).second) ++refusedCount_;
            refusedSqlState_ = refused.text(2);
        }
    }
    return true;
}

// Looks at what the record holds beyond what the server has, in one read snapshot.
bool Outbox::scan(std::string* error) {
    pending_.clear();
    behind_ = 0;
    behindSince_.reset();
    if (db_.exec("BEGIN") != SQLITE_OK) {
        *error = db_.error();
        return false;
    }
    sql::Statement sessions(db_.get(),
                       "SELECT id, started_utc_ms, ended_utc_ms, recovered_utc_ms, restored_from, host, "
                       "program_version, port, device FROM sessions WHERE id >= ?1 ORDER BY id");
    sql::Statement maxSeq(db_.get(), "SELECT coalesce(max(seq), 0) FROM readings WHERE session = ?1");
    sql::Statement maxClear(db_.get(), "SELECT coalesce(max(rowid), 0) FROM clears WHERE session = ?1");
    sql::Statement undoState(db_.get(), kUndoStateSql);
    sql::Statement firstPending(db_.get(),
                           "SELECT utc_ms, utc_offset_min FROM readings WHERE session = ?1 AND seq > ?2 ORDER BY seq "
                           "LIMIT 1");
    bool ok = sessions.prepared() && maxSeq.prepared() && maxClear.prepared() && undoState.prepared() &&
              firstPending.prepared();
    if (ok) {
        sessions.bind(1, firstOpen_);
        std::optional<std::int64_t> lowestOpen;
        int rc;
        while ((rc = sessions.step()) == SQLITE_ROW) {
            Pending p;
            SessionRow& r = p.row;
            r.id = sessions.int64(0);
            if (done_.count(r.id)) continue;
            r.started = sessions.int64(1);
            r.ended = sessions.optionalInt64(2);
            r.recovered = sessions.optionalInt64(3);
            r.restoredFrom = sessions.optionalInt64(4);
            r.host = sessions.text(5);
            r.version = sessions.text(6);
            r.port = sessions.text(7);
            r.device = sessions.text(8);
            for (auto [stmt, out] : {std::pair{&maxSeq, &p.maxSeq}, std::pair{&maxClear, &p.maxClear}}) {
                stmt->reset();
                stmt->bind(1, r.id);
                if (stmt->step() == SQLITE_ROW) *out = stmt->int64(0);
            }
            undoState.reset();
            undoState.bind(1, r.id);
            if (undoState.step() == SQLITE_ROW) p.undoState = undoState.text(0);
            const Progress& done = progress_[r.id];
            p.rowChanged = !done.rowSent || done.ended != r.ended || done.recovered != r.recovered;
            // Not known from an earlier run: a session whose end the server has was
            // brought up to date with it (the batch that sent the end sent the clears'
            // state too), and nothing can be undone after the end.
            const bool settled = done.rowSent && ((r.ended && done.ended == r.ended) ||
                                                  (r.recovered && done.recovered == r.recovered));
            p.undoChanged = done.clear > 0 && (done.undoSent ? *done.undoSent != p.undoState : !settled);
            const bool work = p.rowChanged || done.seq < p.maxSeq || done.clear < p.maxClear || p.undoChanged;
            if (!work && (r.ended || r.recovered)) {
                done_.insert(r.id);  // nothing more can come to an ended session
                continue;
            }
            if (!lowestOpen) lowestOpen = r.id;
            if (done.seq < p.maxSeq) {
                behind_ += static_cast<std::uint64_t>(p.maxSeq - done.seq);
                if (!behindSince_) {
                    firstPending.reset();
                    firstPending.bind(1, r.id);
                    firstPending.bind(2, done.seq);
                    if (firstPending.step() == SQLITE_ROW)
                        behindSince_ = WallTime{firstPending.int64(0), firstPending.integer(1)};
                }
            }
            if (work) pending_.push_back(std::move(p));
        }
        ok = rc == SQLITE_DONE;
        if (ok && lowestOpen) firstOpen_ = *lowestOpen;
    }
    if (!ok) *error = db_.error();
    db_.exec("COMMIT");
    return ok;
}

bool Outbox::read(const Pending& p, int batchReadings, Batch& batch, std::string* error) {
    const SessionRow& r = p.row;
    const Progress& next = progress_[r.id];
    // The readings, as text parameters.
    sql::Statement rows(db_.get(),
                   "SELECT seq, utc_ms, utc_offset_min, channel, sign_byte, count, mode, text, value, limit_text, "
                   "verdict, unit_serial, backlog, bench_flag, check_bias FROM readings WHERE session = ?1 AND seq > ?2 "
                   "ORDER BY seq LIMIT ?3");
    sql::Statement clears(db_.get(),
                     "SELECT rowid, channel, utc_ms, last_seq, undone_order FROM clears WHERE session = ?1 ORDER BY rowid");
    if (!rows.prepared() || !clears.prepared()) {
        *error = db_.error();
        return false;
    }
    std::vector<std::string>& values = batch.values;
    std::vector<bool>& isNull = batch.isNull;
    if (db_.exec("BEGIN") != SQLITE_OK) {
        *error = db_.error();
        return false;
    }
    rows.bind(1, r.id);
    rows.bind(2, next.seq);
    rows.bind(3, std::max(1, batchReadings));
    int rc;
    std::int64_t& lastSeq = batch.lastSeq;
    lastSeq = next.seq;
    const std::set<std::int64_t>& setAside = refused_[r.id];
    std::vector<Refusal>& refused = batch.refused;
    while ((rc = rows.step()) == SQLITE_ROW) {
        lastSeq = rows.int64(0);
        if (setAside.count(lastSeq)) continue;
        for (int c = 0; c < kReadingColumns; ++c) {
            isNull.push_back(rows.isNull(c));
            // Doubles as SQLite prints them with 17 digits: the server gets the same number.
            if (c == 8 || c == 14) {
                char buf[32];
                std::snprintf(buf, sizeof buf, "%.17g", rows.real(c));
                values.emplace_back(buf);
            } else {
                values.emplace_back(rows.text(c));
            }
        }
        // libpq passes text as C strings, so a NUL would silently cut the value short; the
        // server could not store it anyway (a text column takes no 0x00).
        const auto row = values.end() - kReadingColumns;
        if (std::any_of(row, values.end(), [](const std::string& v) { return v.find('\0') != std::string::npos; })) {
            values.erase(row, values.end());
            isNull.erase(isNull.end() - kReadingColumns, isNull.end());
            refused.push_back({r.id, lastSeq, "22021",
                               "holds a NUL byte (0x00), which a PostgreSQL text column cannot store; not sent",
                               nowUtcMs()});
        }
    }
    std::vector<Clear>& clearRows = batch.clears;
    std::int64_t& lastClear = batch.lastClear;
    lastClear = next.clear;
    std::string& undoState = batch.undoState;
    bool& allClears = batch.allClears;
    bool resend = p.undoChanged;
    if (rc == SQLITE_DONE) {
        // In this read's own snapshot: an undo since the scan is sent now, not lost.
        sql::Statement now(db_.get(), kUndoStateSql);
        if (now.prepared()) {
            now.bind(1, r.id);
            if (now.step() == SQLITE_ROW && next.undoSent) resend = *next.undoSent != now.text(0);
        }
        clears.bind(1, r.id);
        while ((rc = clears.step()) == SQLITE_ROW) {
            const std::int64_t id = clears.int64(0);
            std::optional<std::string> undone;
            if (!clears.isNull(4)) undone = std::string(clears.text(4));
            undoState += (undoState.empty() ? "" : ",") + std::to_string(id) + ":" + undone.value_or("");
            const bool there = id <= next.clear;
            // A clear goes with the batch holding the readings before it, never ahead of them.
            if (!there && (!allClears || clears.int64(3) > lastSeq)) {
                allClears = false;
                continue;
            }
            if (there && !resend) continue;
            clearRows.push_back({std::string(clears.text(0)), std::string(clears.text(1)), std::string(clears.text(2)),
                                 std::string(clears.text(3)), undone});
            lastClear = std::max(lastClear, id);
        }
    }
    const bool readOk = rc == SQLITE_DONE;
    if (!readOk) *error = db_.error();
    db_.exec("COMMIT");
    return readOk;
}

void Outbox::confirmed(std::int64_t session, const Progress& next, const std::vector<Refusal>& refused) {
    progress_[session] = next;
    for (const Refusal& f : refused) {
        if (refused_[f.session].insert(f.seq).second) ++refusedCount_;
        refusedSqlState_ = f.sqlState;
    }
}

bool saveProgress(sql::Database& db, const std::filesystem::path& recordFile, const std::string& target,
                  const std::map<std::int64_t, Progress>& progress, const std::vector<Refusal>& refusals) {
    bool ok = true;
    if (!db) {
        ok = db.open(recordFile, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX) == SQLITE_OK;
        // No busy wait: this runs on the window's thread. Nor a wait for the disk: its
        // commit is made durable by the record's once-a-second checkpoint like any other
        // (SQLite's default, FULL, would fsync the WAL here under the write lock, and the
        // record's writer gives up on a lock held longer than 50 ms), and no automatic
        // checkpoint may land on this commit either.
        // A connection that failed to open is not kept: the next call tries afresh.
        if (!ok) db.close();
        if (ok) {
            db.busyTimeout(0);
            db.exec("PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=0");
        }
    }
    sql::Statement s;
    if (ok)
        ok = s.prepare(db.get(),
                       "INSERT INTO forwarding(target, session, forwarded_seq, forwarded_clear, "
                       "sent_ended_utc_ms, sent_recovered_utc_ms) VALUES(?1, ?2, ?3, ?4, ?5, ?6) "
                       "ON CONFLICT(target, session) DO UPDATE SET forwarded_seq = excluded.forwarded_seq, "
                       "forwarded_clear = excluded.forwarded_clear, sent_ended_utc_ms = "
                       "excluded.sent_ended_utc_ms, sent_recovered_utc_ms = excluded.sent_recovered_utc_ms") ==
             SQLITE_OK;
    if (ok) ok = db.exec("BEGIN IMMEDIATE") == SQLITE_OK;
    if (ok) {
        for (const auto& [session, p] : progress) {
            s.reset();
            s.bindText(1, target);
            s.bind(2, session);
            s.bind(3, p.seq);
            s.bind(4, p.clear);
            if (p.ended) s.bind(5, *p.ended);
            else s.bindNull(5);
            if (p.recovered) s.bind(6, *p.recovered);
            else s.bindNull(6);
            if (s.step() != SQLITE_DONE) {
                ok = false;
                break;
            }
        }
        // Set aside with the position that passes them, so neither is kept without the other.
        sql::Statement r;
        if (ok && !refusals.empty())
            ok = r.prepare(db.get(),
                           "INSERT OR REPLACE INTO forwarding_refused(target, session, seq, sql_state, reason, "
                           "refused_utc_ms) VALUES(?1, ?2, ?3, ?4, ?5, ?6)") == SQLITE_OK;
        for (std::size_t i = 0; ok && i < refusals.size(); ++i) {
            const Refusal& f = refusals[i];
            r.reset();
            r.bindText(1, target);
            r.bind(2, f.session);
            r.bind(3, f.seq);
            r.bindText(4, f.sqlState);
            r.bindText(5, f.reason);
            r.bind(6, f.atUtcMs);
            ok = r.step() == SQLITE_DONE;
        }
        r.finalize();
        ok = ok && db.exec("COMMIT") == SQLITE_OK;
        if (!ok) db.exec("ROLLBACK");
    }
    s.finalize();
    return ok;
}

}  // namespace clocktest::outbox
