// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the record for an export: the selection, the readings' rows and the log boxes,
// handed to the CSV rows (csv_rows.h) and the output (export_output.h).
#include "core/record/record_export.h"

#include <sqlite3.h>

#include <array>
#include <utility>

#include "core/record/record_sql.h"
#include "core/record/record_store.h"
#include "core/sql/sqlite_db.h"
#include "core/text/gbk.h"

namespace clocktest {

namespace {

// Turns a selection of the record's readings into CSV, or into one channel's log text. Reader
// holds a read-only connection and a single statement that successive queries share, so it must be
// opened before anything is asked of it. Both exports check the selection, open the record and
// find the session where one is meant. CSV rows then stream to the output one at a time, while a
// log is gathered whole, converted to GBK and written at once. Reader's methods write through
// error without testing it, so it must point to a string.
class Reader {
public:
    bool open(const std::filesystem::path& path, std::string* error) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) {
            *error = path.string() + ": no record file there";
            return false;
        }
        if (db_.open(path, SQLITE_OPEN_READONLY) != SQLITE_OK) return fail(error, path);
        db_.busyTimeout(2000);
        version_ = db_.userVersion();
        if (version_ < 0) return fail(error, path);
        // SQLite gives 0 for a database whose user_version was never set, which is how a database
        // of some other program usually shows itself here.
        if (version_ < 1) {
            *error = path.string() + ": not a clocktest record file";
            return false;
        }
        if (version_ > RecordStore::kSchemaVersion) {
            *error = path.string() + ": written by a newer clocktest (layout version " + std::to_string(version_) + ")";
            return false;
        }
        path_ = path;
        return true;
    }

    // The session a Session or LastSession selection means.
    std::optional<std::int64_t> session(const ExportSelection& sel, std::string* error) {
        if (sel.kind == ExportSelection::Kind::Session) {
            // Looking up an id that is already known proves that the session exists, so a mistyped
            // number gives an error instead of an empty export.
            if (!query("SELECT id FROM sessions WHERE id = ?1", error)) return {};
            stmt_.bind(1, sel.session);
        } else if (!query("SELECT MAX(id) FROM sessions", error)) {
            return {};
        }
        const int rc = stmt_.step();
        // MAX(id) over an empty table still returns one row, holding NULL, whereas the lookup by
        // id returns no row. The NULL test makes both cases end in the messages below.
        if (rc == SQLITE_ROW && !stmt_.isNull(0)) return stmt_.int64(0);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail(error, path_);
        else if (sel.kind == ExportSelection::Kind::Session)
            *error = path_.string() + ": no session " + std::to_string(sel.session);
        else
            *error = path_.string() + ": the record holds no session yet";
        return {};
    }

    // Each query takes over the one stmt_, so a result must be copied out before the next call, as
    // session does by returning the id by value.
    bool query(const std::string& sql, std::string* error) {
        return stmt_.prepare(db_.get(), sql) == SQLITE_OK || fail(error, path_);
    }

    // The path is a parameter because open can fail before path_ is set. Returning false lets
    // callers end a condition with "|| fail(...)".
    bool fail(std::string* error, const std::filesystem::path& path) {
        *error = path.string() + ": " + db_.error();
        return false;
    }

    sqlite3* db() const { return db_.get(); }
    // The statement is finalized first, so that none of this Reader's is left on the connection.
    // The caller then owns the connection and has to close it.
    sqlite3* release() {
        stmt_.finalize();
        return db_.release();
    }
    sql::Statement& stmt() { return stmt_; }
    int version() const { return version_; }
    const std::filesystem::path& path() const { return path_; }

private:
    sql::Database db_;
    sql::Statement stmt_;  // after db_: finalized before it closes
    int version_ = 0;
    std::filesystem::path path_;
};

// Binds the selection to a statement whose ?1 … ?3 are session or from/to, and channel.
// A file from before the bench's verification or the backlog column (older layouts, not
// yet opened by a newer window) reads as no flags and no backlog.
std::string readingsSql(const ExportSelection& sel, int version) {
    // The exports read these columns by position, so the order is fixed and an older layout gets a
    // constant in place of a column: backlog is column 15 even when it is the literal 0.
    const std::string columns =
        "SELECT session, seq, utc_ms, utc_offset_min, channel, sign_byte, count, mode, text, value, limit_text, "
        "verdict, unit_serial, " +
        std::string(version >= record_sql::kBenchFlagVersion ? "bench_flag, check_bias" : "NULL, NULL") + ", " +
        std::string(version >= record_sql::kBacklogVersion ? "backlog" : "0") + " FROM readings WHERE ";
    // Within one session seq alone gives the order. A time range can span sessions, so their
    // readings are kept together, session by session.
    return columns + record_sql::selectionWhere(sel) +
           (sel.kind == ExportSelection::Kind::TimeRange ? " ORDER BY session, seq" : " ORDER BY seq");
}

// Channel 0 passes only when no channel is required: a CSV export takes 0 to 5, a log 1 to 5. A
// time range whose two ends are equal is accepted.
bool validChannel(const ExportSelection& sel, bool required, std::string* error) {
    if (sel.channel < 0 || sel.channel > 5 || (required && sel.channel == 0)) {
        *error = required ? "a log is one channel's: give a channel from 1 to 5" : "channel must be 1 to 5";
        return false;
    }
    if (sel.kind == ExportSelection::Kind::TimeRange && sel.fromUtcMs > sel.toUtcMs) {
        *error = "the time range ends before it starts";
        return false;
    }
    return true;
}

// Runs the selection's readings query; the caller steps the statement.
bool selectReadings(Reader& reader, const ExportSelection& sel, std::string* error) {
    // A time range skips the session lookup, which would fail on a record without sessions, and
    // passes 0 to the binding.
    std::int64_t session = 0;
    if (sel.kind != ExportSelection::Kind::TimeRange) {
        const auto s = reader.session(sel, error);
        if (!s) return false;
        session = *s;
    }
    if (!reader.query(readingsSql(sel, reader.version()), error)) return false;
    record_sql::bindSelection(reader.stmt(), sel, session);
    return true;
}

}  // namespace

// Returns an open connection that the caller must close, or null with error set. For a time range
// *session is 0.
sqlite3* openRecordForReading(const std::filesystem::path& database, const ExportSelection& sel,
                              std::int64_t* session, std::string* error) {
    Reader reader;
    if (!validChannel(sel, false, error) || !reader.open(database, error)) return nullptr;
    *session = 0;
    if (sel.kind != ExportSelection::Kind::TimeRange) {
        const auto s = reader.session(sel, error);
        if (!s) return nullptr;
        *session = *s;
    }
    return reader.release();
}

int recordVersion(sqlite3* db) { return sql::userVersion(db); }

ExportResult exportCsv(const std::filesystem::path& database, const ExportSelection& sel, const std::string& output) {
    ExportResult result;
    Reader reader;
    if (!validChannel(sel, false, &result.error) || !reader.open(database, &result.error) ||
        !selectReadings(reader, sel, &result.error))
        return result;
    // The output is opened only after the readings query is prepared, so a wrong channel, a
    // missing session or an unreadable record leaves an existing file untouched.
    ExportOutput out;
    if (!out.open(output, &result.error)) return result;
    // The UTF-8 byte-order mark lets spreadsheet programs recognise the encoding. It is written to
    // standard output too.
    out.write("\xEF\xBB\xBF");
    out.write(kCsvHeader);
    sql::Statement& s = reader.stmt();
    std::string row;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
        row.clear();
        // The text fields of r are views that own nothing, so the row has to be built before the
        // next step replaces the statement's column values.
        CsvReading r;
        r.session = s.int64(0);
        r.seq = s.int64(1);
        r.utcMs = s.int64(2);
        r.utcOffsetMin = s.integer(3);
        r.channel = s.integer(4);
        r.signByte = s.integer(5);
        r.count = s.integer(6);
        r.mode = s.text(7);
        r.text = s.text(8);
        r.value = s.real(9);
        r.limitText = s.text(10);
        r.verdict = s.text(11);
        r.unitSerial = s.text(12);
        r.benchFlag = s.text(13);
        r.checkBias = s.optionalReal(14);
        r.backlog = s.integer(15) != 0;
        appendCsvRow(row, r);
        out.write(row);
        ++result.readings;
    }
    // Returning without finish keeps a named file from appearing with only part of its rows. On
    // standard output, blocks already flushed have gone out.
    if (rc != SQLITE_DONE) {
        reader.fail(&result.error, database);
        return result;
    }
    result.ok = out.finish(&result.error);
    return result;
}

ExportResult exportLog(const std::filesystem::path& database, const ExportSelection& sel, const std::string& output) {
    ExportResult result;
    Reader reader;
    if (!validChannel(sel, true, &result.error) || !reader.open(database, &result.error)) return result;
    std::string text;
    // A time range has its lines rebuilt from the readings, while a session gives the text of the
    // channel's log box.
    if (sel.kind == ExportSelection::Kind::TimeRange) {
        if (!selectReadings(reader, sel, &result.error)) return result;
        sql::Statement& s = reader.stmt();
        int rc;
        while ((rc = s.step()) == SQLITE_ROW) {
            // Any stored verdict other than "FAIL" is shown as a pass.
            const Verdict verdict = s.text(11) == "FAIL" ? Verdict::Fail : Verdict::Pass;
            text += recordedLogLine(s.int64(2), s.integer(3), verdict, s.text(8), s.text(7));
            ++result.readings;
        }
        if (rc != SQLITE_DONE) {
            reader.fail(&result.error, database);
            return result;
        }
    } else {
        const auto session = reader.session(sel, &result.error);
        if (!session) return result;
        std::array<std::string, 5> boxes;
        const int rc = record_sql::sessionBoxes(reader.db(), *session, reader.version(), boxes, nullptr);
        if (rc != SQLITE_OK) {
            reader.fail(&result.error, database);
            return result;
        }
        // validChannel has required a channel from 1 to 5, so the index stays within 0 to 4.
        text = std::move(boxes[static_cast<std::size_t>(sel.channel - 1)]);
        // Counts line ends, not readings rows: "a\r\nb\r\n" matches at 1 and 4 and gives 2. Text
        // after the last line end is not counted.
        for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++result.readings;
    }
    result.ok = writeFileAtomically(output, utf8ToGbk(text), &result.error);
    return result;
}

}  // namespace clocktest
