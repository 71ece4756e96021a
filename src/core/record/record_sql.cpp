// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/record/record_sql.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <optional>
#include <vector>

#include "core/record/record_export.h"
#include "core/record/record_store.h"
#include "core/sql/sqlite_db.h"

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

}  // namespace

std::string selectionWhere(const ExportSelection& sel) {
    return sel.kind == ExportSelection::Kind::TimeRange ? "utc_ms BETWEEN ?1 AND ?2 AND (?3 = 0 OR channel = ?3)"
                                                        : "session = ?1 AND (?3 = 0 OR channel = ?3)";
}

void bindSelection(sql::Statement& s, const ExportSelection& sel, std::int64_t session) {
    if (sel.kind == ExportSelection::Kind::TimeRange) {
        s.bind(1, sel.fromUtcMs);
        s.bind(2, sel.toUtcMs);
    } else {
        s.bind(1, session);
    }
    s.bind(3, sel.channel);
}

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
    sql::Statement lastClear(db, lastClearSql);
    if ((rc = lastClear.rc()) != SQLITE_OK) return rc;
    std::optional<sql::Statement> restoredFrom;
    if (followRestoredFrom) {
        restoredFrom.emplace(db, "SELECT restored_from FROM sessions WHERE id = ?1");
        if ((rc = restoredFrom->rc()) != SQLITE_OK) return rc;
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
            lastClear.reset();
            lastClear.bind(1, s);
            lastClear.bind(2, ch);
            if ((rc = lastClear.step()) != SQLITE_ROW) return rc;
            if (!lastClear.isNull(0)) {
                newestFirst.push_back({s, lastClear.int64(0)});
                cleared[ch - 1] = true;
                break;
            }
            newestFirst.push_back({s, 0});
            if (!restoredFrom) break;
            restoredFrom->reset();
            restoredFrom->bind(1, s);
            rc = restoredFrom->step();
            if (rc != SQLITE_ROW && rc != SQLITE_DONE) return rc;
            // A session only ever takes over from an older one; anything else ends the run.
            if (rc == SQLITE_DONE || restoredFrom->isNull(0) || restoredFrom->int64(0) >= s) break;
            s = restoredFrom->int64(0);
        }
        segments[ch - 1].assign(newestFirst.rbegin(), newestFirst.rend());
    }

    // One pass over each session involved, whatever the number of channels reading it.
    std::map<std::int64_t, std::array<std::optional<std::int64_t>, 5>> wanted;
    for (int i = 0; i < 5; ++i)
        for (const auto& seg : segments[i]) wanted[seg.session][i] = seg.afterSeq;
    std::map<std::int64_t, std::array<std::string, 5>> text;
    sql::Statement rows(db,
                        "SELECT seq, utc_ms, utc_offset_min, channel, mode, text, verdict FROM readings "
                        "WHERE session = ?1 AND seq > ?2 ORDER BY seq");
    if ((rc = rows.rc()) != SQLITE_OK) return rc;
    for (const auto& [s, after] : wanted) {
        std::int64_t from = INT64_MAX;
        for (const auto& a : after)
            if (a) from = std::min(from, *a);
        auto& out = text[s];
        rows.reset();
        rows.bind(1, s);
        rows.bind(2, from);
        while ((rc = rows.step()) == SQLITE_ROW) {
            const int ch = rows.integer(3);
            if (ch < 1 || ch > 5 || !after[ch - 1] || rows.int64(0) <= *after[ch - 1]) continue;
            const Verdict verdict = rows.text(6) == "FAIL" ? Verdict::Fail : Verdict::Pass;
            out[ch - 1] += recordedLogLine(rows.int64(1), rows.integer(2), verdict, rows.text(5), rows.text(4));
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
