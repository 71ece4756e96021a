// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/report/shift_report.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <utility>

namespace clocktest {

namespace {

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtFinalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

std::string_view columnText(sqlite3_stmt* s, int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string_view();
}

MeasureMode modeFromCaption(std::string_view caption) {
    if (caption == "PPM") return MeasureMode::Ppm;
    if (caption == "S/M") return MeasureMode::SecondsPerMonth;
    return MeasureMode::SecondsPerDay;
}

// The limit as the operator typed it: the verdict compares against the float of the text,
// whose shortest decimal form is the typed number ("1.7" is 1.7, not 1.70000005).
double limitNumber(std::string_view text) {
    const float f = textToFloat(text);
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, f);
    double d = static_cast<double>(f);
    std::from_chars(buf, res.ptr, d);
    return d;
}

template <typename Number>
void appendNumber(std::string& row, Number value) {
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    row.append(buf, res.ptr);
}

// The selection's readings: ?1 the session or the range's start, ?2 the range's end,
// ?3 the channel or 0.
std::string where(const ExportSelection& sel) {
    return sel.kind == ExportSelection::Kind::TimeRange ? "utc_ms BETWEEN ?1 AND ?2 AND (?3 = 0 OR channel = ?3)"
                                                        : "session = ?1 AND (?3 = 0 OR channel = ?3)";
}

// Readings of reference clocks are checks of the bench, not product units. Layout 5 marks
// them; an older file has none.
constexpr const char* kChecks = "bench_flag IN ('check_pass', 'check_fail')";
std::string products(int version) {
    return version >= 5 ? std::string(" AND (bench_flag IS NULL OR NOT ") + kChecks + ")" : std::string();
}
std::string flagColumn(int version) { return version >= 5 ? "coalesce(bench_flag, '')" : "''"; }

class Query {
public:
    Query(sqlite3* db, const std::string& sql, const ExportSelection& sel, std::int64_t session) : db_(db) {
        sqlite3_stmt* s = nullptr;
        ok_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK;
        stmt_.reset(s);
        if (!ok_) return;
        if (sel.kind == ExportSelection::Kind::TimeRange) {
            sqlite3_bind_int64(s, 1, sel.fromUtcMs);
            sqlite3_bind_int64(s, 2, sel.toUtcMs);
        } else {
            sqlite3_bind_int64(s, 1, session);
        }
        sqlite3_bind_int(s, 3, sel.channel);
    }
    // True while there is a row; afterwards ok() says whether the end was reached cleanly.
    bool next() {
        if (!ok_) return false;
        const int rc = sqlite3_step(stmt_.get());
        if (rc == SQLITE_ROW) return true;
        ok_ = rc == SQLITE_DONE;
        return false;
    }
    bool ok() const { return ok_; }
    sqlite3_stmt* get() const { return stmt_.get(); }
    std::string error() const { return sqlite3_errmsg(db_); }

private:
    sqlite3* db_;
    Statement stmt_;
    bool ok_ = false;
};

using GroupKey = std::pair<std::string, std::string>;  // mode caption, limit text

ReportGroup& groupFor(ShiftReport& report, std::map<GroupKey, std::size_t>& index, std::string_view mode,
                      std::string_view limitText) {
    const auto [it, added] = index.try_emplace(GroupKey{std::string(mode), std::string(limitText)}, report.groups.size());
    if (added) {
        ReportGroup g;
        g.mode = modeFromCaption(mode);
        g.limitText = std::string(limitText);
        g.limit = limitNumber(limitText);
        report.groups.push_back(std::move(g));
    }
    return report.groups[it->second];
}

void finish(ReportChannel& c, double limit) {
    c.capability = capability(c.values, limit);
    c.chart = individualsChart(c.values);
    c.histogram = histogram(c.values, limit);
}

bool readSession(sqlite3* db, ShiftReport& report) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT started_utc_ms, ended_utc_ms, host, port, device FROM sessions WHERE id = ?1", -1,
                           &raw, nullptr) != SQLITE_OK)
        return false;
    Statement s(raw);
    sqlite3_bind_int64(raw, 1, report.session);
    const int rc = sqlite3_step(raw);
    if (rc == SQLITE_ROW) {
        report.sessionStartedUtcMs = sqlite3_column_int64(raw, 0);
        if (sqlite3_column_type(raw, 1) != SQLITE_NULL) report.sessionEndedUtcMs = sqlite3_column_int64(raw, 1);
        report.host = columnText(raw, 2);
        report.port = columnText(raw, 3);
        report.device = columnText(raw, 4);
    }
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

}  // namespace

int reportDecimals(MeasureMode mode) { return mode == MeasureMode::SecondsPerDay ? 1 : 0; }

ShiftReport buildShiftReport(const std::filesystem::path& database, const ExportSelection& sel) {
    ShiftReport report;
    report.selection = sel;
    std::int64_t session = 0;
    std::unique_ptr<sqlite3, DbCloser> db(openRecordForReading(database, sel, &session, &report.error));
    if (!db) return report;
    report.session = session;
    const auto failed = [&](const std::string& why) {
        report.error = database.string() + ": " + why;
        report.groups.clear();
        return report;
    };
    if (sel.kind != ExportSelection::Kind::TimeRange && !readSession(db.get(), report))
        return failed(sqlite3_errmsg(db.get()));

    const int version = recordVersion(db.get());
    if (version >= 5) {
        Query q(db.get(), "SELECT count(*) FROM readings WHERE " + where(sel) + " AND " + kChecks, sel, session);
        if (!q.next()) return failed(q.error());
        report.checkReadings = static_cast<std::uint64_t>(sqlite3_column_int64(q.get(), 0));
    }

    // Every selected reading once, in the order recorded: counts, the charts' series.
    std::map<GroupKey, std::size_t> index;
    {
        Query q(db.get(),
                "SELECT mode, limit_text, channel, value, verdict, utc_ms, utc_offset_min, session, " +
                    flagColumn(version) + " FROM readings WHERE " + where(sel) + products(version) +
                    " ORDER BY session, seq",
                sel, session);
        std::map<std::size_t, std::map<int, ReportChannel>> perChannel;
        std::vector<ReportChannel> totals;
        while (q.next()) {
            sqlite3_stmt* s = q.get();
            const std::size_t g = &groupFor(report, index, columnText(s, 0), columnText(s, 1)) - report.groups.data();
            if (totals.size() <= g) totals.resize(g + 1);
            const int channel = sqlite3_column_int(s, 2);
            const double value = sqlite3_column_double(s, 3);
            const bool pass = columnText(s, 4) != "FAIL";
            const bool flagged = !columnText(s, 8).empty();
            ReportChannel& c = perChannel[g][channel];
            c.channel = channel;
            for (ReportChannel* r : {&c, &totals[g]}) {
                ++r->readings;
                (pass ? r->pass : r->fail) += 1;
                r->flagged += flagged;
                r->values.push_back(value);
            }
            const WallTime t{sqlite3_column_int64(s, 5), sqlite3_column_int(s, 6)};
            if (!report.first) report.first = t;
            report.last = t;
            const std::int64_t from = sqlite3_column_int64(s, 7);
            if (report.sessions.empty() || report.sessions.back() != from) report.sessions.push_back(from);
            ++report.readings;
        }
        if (!q.ok()) return failed(q.error());
        for (std::size_t g = 0; g < report.groups.size(); ++g) {
            ReportGroup& group = report.groups[g];
            for (auto& [channel, c] : perChannel[g]) group.channels.push_back(std::move(c));
            group.channels.push_back(std::move(totals[g]));
            for (ReportChannel& c : group.channels) finish(c, group.limit);
        }
        std::sort(report.sessions.begin(), report.sessions.end());
        report.sessions.erase(std::unique(report.sessions.begin(), report.sessions.end()), report.sessions.end());
    }

    // The units: each serial under each mode and limit, its last reading giving the verdict.
    {
        Query q(db.get(),
                "WITH sel AS (SELECT session, seq, utc_ms, utc_offset_min, channel, mode, limit_text, value, verdict, "
                "unit_serial FROM readings WHERE " +
                    where(sel) + products(version) +
                    " AND unit_serial IS NOT NULL AND unit_serial <> ''), "
                    "ranked AS (SELECT *, "
                    "row_number() OVER (PARTITION BY mode, limit_text, unit_serial ORDER BY session, seq) AS up, "
                    "row_number() OVER (PARTITION BY mode, limit_text, unit_serial ORDER BY session DESC, seq DESC) "
                    "AS down FROM sel) "
                    "SELECT mode, limit_text, unit_serial, count(*), sum(verdict = 'PASS'), sum(verdict = 'FAIL'), "
                    "min(value), max(value), avg(value), "
                    "max(CASE WHEN up = 1 THEN utc_ms END), max(CASE WHEN up = 1 THEN utc_offset_min END), "
                    "max(CASE WHEN down = 1 THEN utc_ms END), max(CASE WHEN down = 1 THEN utc_offset_min END), "
                    "max(CASE WHEN down = 1 THEN verdict END), group_concat(DISTINCT channel) "
                    "FROM ranked GROUP BY mode, limit_text, unit_serial "
                    "ORDER BY min(session * 4294967296 + seq)",
                sel, session);
        while (q.next()) {
            sqlite3_stmt* s = q.get();
            ReportGroup& group = groupFor(report, index, columnText(s, 0), columnText(s, 1));
            UnitResult u;
            u.serial = columnText(s, 2);
            u.readings = static_cast<std::uint64_t>(sqlite3_column_int64(s, 3));
            u.pass = static_cast<std::uint64_t>(sqlite3_column_int64(s, 4));
            u.fail = static_cast<std::uint64_t>(sqlite3_column_int64(s, 5));
            u.min = sqlite3_column_double(s, 6);
            u.max = sqlite3_column_double(s, 7);
            u.mean = sqlite3_column_double(s, 8);
            u.first = {sqlite3_column_int64(s, 9), sqlite3_column_int(s, 10)};
            u.last = {sqlite3_column_int64(s, 11), sqlite3_column_int(s, 12)};
            u.verdict = columnText(s, 13) == "FAIL" ? Verdict::Fail : Verdict::Pass;
            const std::string_view list = columnText(s, 14);
            for (const char c : list)
                if (c >= '1' && c <= '9') u.channels.push_back(c - '0');
            std::sort(u.channels.begin(), u.channels.end());
            group.units.push_back(std::move(u));
        }
        if (!q.ok()) return failed(q.error());
    }
    report.ok = true;
    return report;
}

std::string unitsCsv(const ShiftReport& report) {
    std::string out =
        "\xEF\xBB\xBF"
        "mode,limit_text,unit_serial,channels,readings,pass,fail,first_local_time,last_local_time,min,max,mean,"
        "verdict\r\n";
    for (const ReportGroup& g : report.groups) {
        for (const UnitResult& u : g.units) {
            out += modeCaption(g.mode);
            out += ',';
            appendCsvField(out, g.limitText);
            out += ',';
            appendCsvField(out, u.serial);
            out += ',';
            std::string channels;
            for (const int k : u.channels) {
                if (!channels.empty()) channels += ',';
                appendNumber(channels, k);
            }
            appendCsvField(out, channels);
            for (const std::uint64_t n : {u.readings, u.pass, u.fail}) {
                out += ',';
                appendNumber(out, n);
            }
            out += ',' + isoLocalTime(u.first.utcMs, u.first.utcOffsetMin);
            out += ',' + isoLocalTime(u.last.utcMs, u.last.utcOffsetMin);
            for (const double v : {u.min, u.max, u.mean}) {
                out += ',';
                appendNumber(out, v);
            }
            out += ',';
            out += verdictLabel(u.verdict);
            out += "\r\n";
        }
    }
    return out;
}

ExportResult exportUnitsCsv(const std::filesystem::path& database, const ExportSelection& selection,
                            const std::string& output) {
    ExportResult result;
    const ShiftReport report = buildShiftReport(database, selection);
    if (!report.ok) {
        result.error = report.error;
        return result;
    }
    for (const ReportGroup& g : report.groups) result.readings += g.units.size();
    result.ok = writeFileAtomically(output, unitsCsv(report), &result.error);
    return result;
}

}  // namespace clocktest
