// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/record/record_sql.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <optional>
#include <vector>

#include "core/record/record_store.h"

namespace clocktest::record_sql {

const char* const kMigrations[] = {
    // 0 -> 1. readings has no rowid: the key (session, seq) is the table, which keeps a
    // reading near 60 bytes on disk. No other index: every read goes by session and seq.
    R"sql(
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
)sql",
    // 1 -> 2: what start-up recovery needs.
    R"sql(
ALTER TABLE sessions ADD COLUMN recovered_utc_ms INTEGER;
ALTER TABLE sessions ADD COLUMN restored_from INTEGER;
)sql",
    // 2 -> 3: which clock a reading came from, as scanned into its channel (NULL: none).
    R"sql(
ALTER TABLE readings ADD COLUMN unit_serial TEXT;
)sql",
    // 3 -> 4: how far the record has reached a central server (core/central/forwarder.h).
    // target names the server and the bench; a bench pointed at another server starts
    // that one from the beginning.
    R"sql(
CREATE TABLE forwarding(
  target TEXT NOT NULL,
  session INTEGER NOT NULL,
  forwarded_seq INTEGER NOT NULL,
  forwarded_clear INTEGER NOT NULL,
  sent_ended_utc_ms INTEGER,
  sent_recovered_utc_ms INTEGER,
  PRIMARY KEY(target, session)
) WITHOUT ROWID;
)sql",
    // 4 -> 5: what the operator set that the readings alone do not show. A clear the
    // operator undid (Ctrl+Z) keeps its row with undone_order, the how-many-th undo of
    // the session it was (a redo puts NULL back); serial_scans holds each serial put on
    // a channel, "" for an emptied field, so a restart restores the fields.
    R"sql(
ALTER TABLE clears ADD COLUMN undone_order INTEGER;
CREATE TABLE serial_scans(
  session INTEGER NOT NULL,
  channel INTEGER NOT NULL,
  utc_ms INTEGER NOT NULL,
  after_seq INTEGER NOT NULL,
  serial TEXT NOT NULL
);
)sql",
    // 5 -> 6: readings a central server refused for their content (invalid text, a value
    // it cannot take), with its reason: kept here, never sent again, the rest flowing on.
    R"sql(
CREATE TABLE forwarding_refused(
  target TEXT NOT NULL,
  session INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  sql_state TEXT NOT NULL,
  reason TEXT NOT NULL,
  refused_utc_ms INTEGER NOT NULL,
  PRIMARY KEY(target, session, seq)
) WITHOUT ROWID;
)sql",
    // 6 -> 7: bench verification (core/limits/bench_verification.h). bench_flag is NULL
    // for an ordinary reading, 'check_pass' / 'check_fail' for a reading of a reference
    // clock (check_bias its measured − reference), 'after_failed_check' / 'check_overdue'
    // for a product reading on a channel whose check failed or is overdue.
    R"sql(
ALTER TABLE readings ADD COLUMN bench_flag TEXT;
ALTER TABLE readings ADD COLUMN check_bias REAL;
)sql",
    // 7 -> 8: readings taken from a backlog, after the program could not read for a while;
    // their time is when they were taken, not when the unit sent them.
    R"sql(
ALTER TABLE readings ADD COLUMN backlog INTEGER NOT NULL DEFAULT 0;
)sql",
    // 8 -> 9: the checks alone, by channel and time, so a start finds each channel's last
    // check without reading every reading of a record that may hold millions. Product
    // readings are not in it: it grows by a few rows a day and costs nothing per reading.
    R"sql(
CREATE INDEX readings_checks ON readings(channel, utc_ms)
  WHERE bench_flag IN ('check_pass', 'check_fail');
)sql",
};
const int kMigrationCount = static_cast<int>(sizeof kMigrations / sizeof kMigrations[0]);

namespace {

struct Stmt {
    sqlite3_stmt* s = nullptr;
    Stmt(sqlite3* db, const char* sql, int* rc) { *rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
    ~Stmt() { sqlite3_finalize(s); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
};

MeasureMode modeFromCaption(std::string_view caption) {
    if (caption == "S/D") return MeasureMode::SecondsPerDay;
    if (caption == "S/M") return MeasureMode::SecondsPerMonth;
    return MeasureMode::Ppm;
}

std::string_view columnText(sqlite3_stmt* s, int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string_view();
}

}  // namespace

const char* effectiveClears(int version) {
    return version >= kUndoneClearsVersion ? "undone_order IS NULL" : "1";
}

int sessionBoxes(sqlite3* db, std::int64_t session, int version, std::array<std::string, 5>& boxes,
                 std::uint64_t* lines) {
    int rc = SQLITE_OK;
    const bool followRestoredFrom = version >= 2;
    const std::string lastClearSql =
        std::string("SELECT MAX(last_seq) FROM clears WHERE session = ?1 AND channel = ?2 AND ") +
        effectiveClears(version);
    Stmt lastClear(db, lastClearSql.c_str(), &rc);
    if (rc != SQLITE_OK) return rc;
    std::optional<Stmt> restoredFrom;
    if (followRestoredFrom) {
        restoredFrom.emplace(db, "SELECT restored_from FROM sessions WHERE id = ?1", &rc);
        if (rc != SQLITE_OK) return rc;
    }

    // Each box is a run of segments, oldest first: (session, readings after this seq).
    struct Segment {
        std::int64_t session;
        std::int64_t afterSeq;
    };
    std::array<std::vector<Segment>, 5> segments;
    std::array<bool, 5> cleared{};
    for (int ch = 1; ch <= 5; ++ch) {
        std::vector<Segment> newestFirst;
        for (std::int64_t s = session;;) {
            sqlite3_reset(lastClear.s);
            sqlite3_bind_int64(lastClear.s, 1, s);
            sqlite3_bind_int(lastClear.s, 2, ch);
            if ((rc = sqlite3_step(lastClear.s)) != SQLITE_ROW) return rc;
            if (sqlite3_column_type(lastClear.s, 0) != SQLITE_NULL) {
                newestFirst.push_back({s, sqlite3_column_int64(lastClear.s, 0)});
                cleared[ch - 1] = true;
                break;
            }
            newestFirst.push_back({s, 0});
            if (!restoredFrom) break;
            sqlite3_reset(restoredFrom->s);
            sqlite3_bind_int64(restoredFrom->s, 1, s);
            rc = sqlite3_step(restoredFrom->s);
            if (rc != SQLITE_ROW && rc != SQLITE_DONE) return rc;
            // A session only ever takes over from an older one; anything else ends the run.
            if (rc == SQLITE_DONE || sqlite3_column_type(restoredFrom->s, 0) == SQLITE_NULL ||
                sqlite3_column_int64(restoredFrom->s, 0) >= s)
                break;
            s = sqlite3_column_int64(restoredFrom->s, 0);
        }
        segments[ch - 1].assign(newestFirst.rbegin(), newestFirst.rend());
    }

    // One pass over each session involved, whatever the number of channels reading it.
    std::map<std::int64_t, std::array<std::optional<std::int64_t>, 5>> wanted;
    for (int i = 0; i < 5; ++i)
        for (const auto& seg : segments[i]) wanted[seg.session][i] = seg.afterSeq;
    std::map<std::int64_t, std::array<std::string, 5>> text;
    Stmt rows(db,
              "SELECT seq, utc_ms, utc_offset_min, channel, mode, text, verdict FROM readings "
              "WHERE session = ?1 AND seq > ?2 ORDER BY seq",
              &rc);
    if (rc != SQLITE_OK) return rc;
    for (const auto& [s, after] : wanted) {
        std::int64_t from = INT64_MAX;
        for (const auto& a : after)
            if (a) from = std::min(from, *a);
        auto& out = text[s];
        sqlite3_reset(rows.s);
        sqlite3_bind_int64(rows.s, 1, s);
        sqlite3_bind_int64(rows.s, 2, from);
        while ((rc = sqlite3_step(rows.s)) == SQLITE_ROW) {
            const int ch = sqlite3_column_int(rows.s, 3);
            if (ch < 1 || ch > 5 || !after[ch - 1] || sqlite3_column_int64(rows.s, 0) <= *after[ch - 1]) continue;
            const Verdict verdict = columnText(rows.s, 6) == "FAIL" ? Verdict::Fail : Verdict::Pass;
            out[ch - 1] += recordedLogLine(sqlite3_column_int64(rows.s, 1), sqlite3_column_int(rows.s, 2), verdict,
                                           columnText(rows.s, 5), modeFromCaption(columnText(rows.s, 4)));
            if (lines) ++*lines;
        }
        if (rc != SQLITE_DONE) return rc;
    }

    for (int i = 0; i < 5; ++i) {
        // LogExporter::clear leaves a single space in the box; readings follow it.
        boxes[i].assign(cleared[i] ? 1 : 0, ' ');
        for (const auto& seg : segments[i]) boxes[i] += text[seg.session][i];
    }
    return SQLITE_OK;
}

}  // namespace clocktest::record_sql
