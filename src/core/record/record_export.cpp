// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/record/record_export.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "core/files/file_write.h"
#include "core/record/record_sql.h"
#include "core/record/record_store.h"
#include "core/sql/sqlite_db.h"
#include "core/text/calendar.h"
#include "core/text/gbk.h"
#include "core/text/number_text.h"

namespace clocktest {

namespace {

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
void civilFromDays(std::int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const std::int64_t era = floorDiv(z, 146097);
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

std::int64_t daysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    const std::int64_t era = floorDiv(y, 400);
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * static_cast<unsigned>(m > 2 ? m - 3 : m + 9) + 2) / 5 + static_cast<unsigned>(d) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The output of an export: standard output for "-", else an AtomicFile (files/file_write.h)
// that follows a link to the file it names.
class OutputFile {
public:
    bool open(const std::string& output, std::string* error) {
        name_ = output;
        if (output == "-") {
            toStdout_ = true;
            return true;
        }
        if (output.empty()) return fail(error, "no output file name");
        return file_.open(output, LinkPolicy::Follow) == 0 || failed(error);
    }

    void write(std::string_view bytes) {
        if (!toStdout_) {
            file_.write(bytes);
            return;
        }
        stdoutBuffer_ += bytes;
        if (stdoutBuffer_.size() >= (1 << 16)) flushStdout();
    }

    bool finish(std::string* error) {
        if (!toStdout_) return file_.finish() == 0 || failed(error);
        return flushStdout() || fail(error, name_ + ": " + std::strerror(stdoutErrno_));
    }

private:
    bool flushStdout() {
        for (std::size_t done = 0; stdoutErrno_ == 0 && done < stdoutBuffer_.size();) {
            const ssize_t n = ::write(STDOUT_FILENO, stdoutBuffer_.data() + done, stdoutBuffer_.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) stdoutErrno_ = n < 0 ? errno : EIO;
            else done += static_cast<std::size_t>(n);
        }
        stdoutBuffer_.clear();
        return stdoutErrno_ == 0;
    }
    bool failed(std::string* error) {
        const int e = file_.finish();  // the error the file stopped at
        return fail(error, name_ + ": " + std::strerror(e));
    }
    static bool fail(std::string* error, std::string text) {
        if (error) *error = std::move(text);
        return false;
    }

    std::string name_;
    AtomicFile file_;
    bool toStdout_ = false;
    std::string stdoutBuffer_;
    int stdoutErrno_ = 0;
};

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
            if (!query("SELECT id FROM sessions WHERE id = ?1", error)) return {};
            stmt_.bind(1, sel.session);
        } else if (!query("SELECT MAX(id) FROM sessions", error)) {
            return {};
        }
        const int rc = stmt_.step();
        if (rc == SQLITE_ROW && !stmt_.isNull(0)) return stmt_.int64(0);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail(error, path_);
        else if (sel.kind == ExportSelection::Kind::Session)
            *error = path_.string() + ": no session " + std::to_string(sel.session);
        else
            *error = path_.string() + ": the record holds no session yet";
        return {};
    }

    bool query(const std::string& sql, std::string* error) {
        return stmt_.prepare(db_.get(), sql) == SQLITE_OK || fail(error, path_);
    }

    bool fail(std::string* error, const std::filesystem::path& path) {
        *error = path.string() + ": " + db_.error();
        return false;
    }

    sqlite3* db() const { return db_.get(); }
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
    const std::string columns =
        "SELECT session, seq, utc_ms, utc_offset_min, channel, sign_byte, count, mode, text, value, limit_text, "
        "verdict, unit_serial, " +
        std::string(version >= record_sql::kBenchFlagVersion ? "bench_flag, check_bias" : "NULL, NULL") + ", " +
        std::string(version >= record_sql::kBacklogVersion ? "backlog" : "0") + " FROM readings WHERE ";
    if (sel.kind == ExportSelection::Kind::TimeRange)
        return columns + "utc_ms BETWEEN ?1 AND ?2 AND (?3 = 0 OR channel = ?3) ORDER BY session, seq";
    return columns + "session = ?1 AND (?3 = 0 OR channel = ?3) ORDER BY seq";
}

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
    std::int64_t session = 0;
    if (sel.kind != ExportSelection::Kind::TimeRange) {
        const auto s = reader.session(sel, error);
        if (!s) return false;
        session = *s;
    }
    if (!reader.query(readingsSql(sel, reader.version()), error)) return false;
    sql::Statement& s = reader.stmt();
    if (sel.kind == ExportSelection::Kind::TimeRange) {
        s.bind(1, sel.fromUtcMs);
        s.bind(2, sel.toUtcMs);
    } else {
        s.bind(1, session);
    }
    s.bind(3, sel.channel);
    return true;
}

}  // namespace

void appendCsvField(std::string& row, std::string_view field, CsvColumn column) { row += csvCell(field, column); }

void appendCsvRow(std::string& row, const CsvReading& r) {
    if (r.session) appendNumber(row, *r.session);
    row += ',';
    if (r.seq) appendNumber(row, *r.seq);
    row += ',';
    appendNumber(row, r.utcMs);
    row += ',';
    row += isoLocalTime(r.utcMs, r.utcOffsetMin);
    for (const int n : {r.utcOffsetMin, r.channel, r.signByte, r.count}) {
        row += ',';
        appendNumber(row, n);
    }
    // The reading's text and its limit are numbers a spreadsheet should sum; anything
    // else in them, and every free-text column, is kept from being a formula.
    const std::pair<std::string_view, CsvColumn> before[] = {{r.mode, CsvColumn::Text}, {r.text, CsvColumn::Number}};
    for (const auto& [field, column] : before) {
        row += ',';
        appendCsvField(row, field, column);
    }
    row += ',';
    appendNumber(row, r.value);
    const std::pair<std::string_view, CsvColumn> after[] = {{r.limitText, CsvColumn::Number},
                                                            {r.verdict, CsvColumn::Text},
                                                            {r.unitSerial, CsvColumn::Text},
                                                            {r.benchFlag, CsvColumn::Text}};
    for (const auto& [field, column] : after) {
        row += ',';
        appendCsvField(row, field, column);
    }
    row += ',';
    if (r.checkBias) appendNumber(row, *r.checkBias);
    row += r.backlog ? ",1\r\n" : ",0\r\n";
}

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

std::string isoLocalTime(std::int64_t utcMs, int utcOffsetMin) {
    const std::int64_t local = utcMs + std::int64_t{utcOffsetMin} * 60000;
    const std::int64_t days = floorDiv(local, 86400000);
    const std::int64_t msOfDay = local - days * 86400000;
    int y = 0, m = 0, d = 0;
    civilFromDays(days, y, m, d);
    const int offset = utcOffsetMin < 0 ? -utcOffsetMin : utcOffsetMin;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", y, m, d,
                  static_cast<int>(msOfDay / 3600000), static_cast<int>(msOfDay / 60000 % 60),
                  static_cast<int>(msOfDay / 1000 % 60), static_cast<int>(msOfDay % 1000), utcOffsetMin < 0 ? '-' : '+',
                  offset / 60, offset % 60);
    return buf;
}

std::optional<std::int64_t> parseTimeText(std::string_view text) {
    std::size_t pos = 0;
    const auto number = [&](std::size_t digits, int& out) {
        if (pos + digits > text.size()) return false;
        out = 0;
        for (std::size_t k = 0; k < digits; ++k) {
            const char c = text[pos + k];
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        pos += digits;
        return true;
    };
    const auto literal = [&](char c) {
        if (pos < text.size() && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    if (!number(4, y) || !literal('-') || !number(2, mo) || !literal('-') || !number(2, d)) return {};
    if (pos < text.size()) {
        if (!literal('T') && !literal(' ')) return {};
        if (!number(2, h) || !literal(':') || !number(2, mi)) return {};
        if (literal(':')) {
            if (!number(2, s)) return {};
            if (literal('.')) {
                std::size_t digits = 0;
                int scale = 100;
                for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++digits) {
                    ms += (text[pos] - '0') * scale;
                    scale /= 10;
                }
                if (digits == 0) return {};
            }
        }
    }
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return {};
    // The calendar check: 2026-02-30 is no date.
    int cy = 0, cm = 0, cd = 0;
    civilFromDays(daysFromCivil(y, mo, d), cy, cm, cd);
    if (cm != mo || cd != d) return {};

    std::optional<int> offsetMin;
    if (pos < text.size()) {
        if (literal('Z')) {
            offsetMin = 0;
        } else if (text[pos] == '+' || text[pos] == '-') {
            const int sign = text[pos++] == '-' ? -1 : 1;
            int oh = 0, om = 0;
            if (!number(2, oh)) return {};
            if (pos < text.size()) {
                literal(':');
                if (!number(2, om)) return {};
            }
            if (oh > 23 || om > 59) return {};
            offsetMin = sign * (oh * 60 + om);
        }
        if (pos != text.size()) return {};
    }

    const std::int64_t wallMs =
        ((daysFromCivil(y, mo, d) * 24 + h) * 60 + mi) * std::int64_t{60000} + std::int64_t{s} * 1000 + ms;
    if (offsetMin) return wallMs - std::int64_t{*offsetMin} * 60000;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1) && !(y == 1969 && mo == 12 && d == 31)) return {};
    return std::int64_t{t} * 1000 + ms;
}

bool writeFileAtomically(const std::string& output, std::string_view bytes, std::string* error) {
    OutputFile out;
    return out.open(output, error) && (out.write(bytes), out.finish(error));
}

ExportResult exportCsv(const std::filesystem::path& database, const ExportSelection& sel, const std::string& output) {
    ExportResult result;
    Reader reader;
    if (!validChannel(sel, false, &result.error) || !reader.open(database, &result.error) ||
        !selectReadings(reader, sel, &result.error))
        return result;
    OutputFile out;
    if (!out.open(output, &result.error)) return result;
    out.write("\xEF\xBB\xBF");
    out.write(kCsvHeader);
    sql::Statement& s = reader.stmt();
    std::string row;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
        row.clear();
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
    if (sel.kind == ExportSelection::Kind::TimeRange) {
        if (!selectReadings(reader, sel, &result.error)) return result;
        sql::Statement& s = reader.stmt();
        int rc;
        while ((rc = s.step()) == SQLITE_ROW) {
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
        text = std::move(boxes[static_cast<std::size_t>(sel.channel - 1)]);
        for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++result.readings;
    }
    result.ok = writeFileAtomically(output, utf8ToGbk(text), &result.error);
    return result;
}

}  // namespace clocktest
