// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/report/shift_report.h"
#include "core/text/number_text.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <map>
#include <tuple>
#include <utility>

#include "core/acquisition/reading_decoder.h"
#include "core/record/record_sql.h"
#include "core/sql/sqlite_db.h"
#include "core/text/number_text.h"

namespace clocktest {

namespace {

// Readings of reference clocks are checks of the bench, not product units. Layout 7 marks
// them; an older file has none.
constexpr const char* kChecks = "bench_flag IN ('check_pass', 'check_fail')";
// A condition to append to a WHERE clause, hence the leading AND. The IS NULL test is needed
// because in SQL NOT (NULL IN (...)) is NULL, not true, and unflagged readings would drop out.
// Empty for a file whose layout has no bench_flag column, as naming it would fail the statement.
std::string products(int version) {
    return version >= record_sql::kBenchFlagVersion ? std::string(" AND (bench_flag IS NULL OR NOT ") + kChecks + ")" : std::string();
}
// Older files get a constant '' in its place, so the column count stays the same and column 12 can
// be read from either layout.
std::string flagColumn(int version) { return version >= record_sql::kBenchFlagVersion ? "coalesce(bench_flag, '')" : "''"; }

// One prepared selection query, stepped with next(). Failure to prepare and failure while stepping
// both end in ok() being false, so a caller can loop first and check once afterwards.
class Query {
public:
    Query(sqlite3* db, const std::string& sql, const ExportSelection& sel, std::int64_t session)
        : db_(db), stmt_(db, sql) {
        ok_ = stmt_.rc() == SQLITE_OK;
        if (ok_) record_sql::bindSelection(stmt_, sel, session);
    }
    // True while there is a row; afterwards ok() says whether the end was reached cleanly.
    bool next() {
        if (!ok_) return false;
        const int rc = stmt_.step();
        if (rc == SQLITE_ROW) return true;
        // SQLITE_DONE keeps ok_ true; any other code that is not a row marks the read as failed,
        // and later calls to next() then return false without stepping.
        ok_ = rc == SQLITE_DONE;
        return false;
    }
    bool ok() const { return ok_; }
    const sql::Statement& row() const { return stmt_; }
    // SQLite keeps one message per connection, so read it before another call on the same
    // connection replaces it.
    std::string error() const { return sqlite3_errmsg(db_); }

private:
    // Borrowed: the connection must outlive the query.
    sqlite3* db_;
    sql::Statement stmt_;
    bool ok_ = false;
};

using GroupKey = std::pair<std::string, std::string>;  // mode caption, limit text

// Finds the group of a mode and limit text, adding it on first sight, so groups stand in the order
// their first readings were recorded. The reference points into report.groups and is good only
// until the next group is added.
ReportGroup& groupFor(ShiftReport& report, std::map<GroupKey, std::size_t>& index, MeasureMode mode,
                      std::string_view limitText) {
    const std::string_view caption = modeCaption(mode);
    const auto [it, added] =
        index.try_emplace(GroupKey{std::string(caption), std::string(limitText)}, report.groups.size());
    // limitNumber runs once per group here, and the numeric limit then serves all its units.
    if (added) {
        ReportGroup g;
        g.mode = mode;
        g.limitText = std::string(limitText);
        g.limit = limitNumber(limitText);
        report.groups.push_back(std::move(g));
    }
    return report.groups[it->second];
}

// Welford's running mean and squared deviations: readings far from zero keep their spread.
struct Spread {
    std::uint64_t n = 0;
    double mean = 0.0, squares = 0.0;
    // For 10, 12, 14 the mean goes 10, 11, 12 and squares 0, 2, 8: the last step has d = 3 and
    // adds 3 × (14 - 12) = 6. With n - 1 = 2 degrees of freedom the variance is 4.
    void add(double v) {
        ++n;
        // The distance from the old mean; the line adding to squares multiplies it by the distance
        // from the new one, so the mean must be updated between the two.
        const double d = v - mean;
        mean += d / static_cast<double>(n);
        squares += d * (v - mean);
    }
};

// A unit's tally in one group while the readings are read.
struct UnitBuild {
    UnitResult unit;
    double sum = 0.0;
    unsigned channels = 0;                // bit k-1 for channel k
    // Place of the unit's latest reading in the record, by which finish() orders the units.
    std::int64_t lastSession = 0, lastSeq = 0;
    std::array<std::optional<Spread>, 5> afterFirst;  // per channel: engaged after its first reading
};

// Which stretch of a channel's log box a reading fell in: the session whose box it is and
// how many clears in force came before it there. A box restored after a crash and not yet
// cleared goes on with the stretch the old session's box ended in.
class Stretches {
public:
    // Reads the clears in force and the links between restored sessions. False on a failed read,
    // with the reason left on the connection for the caller to fetch.
    bool load(sqlite3* db) {
        const int version = sql::userVersion(db);
        if (version < 0) return false;
        const std::string clears = std::string("SELECT session, channel, last_seq FROM clears WHERE ") +
                                   record_sql::effectiveClears(version) + " ORDER BY session, channel, last_seq";
        sql::Statement c(db, clears);
        if (c.rc() != SQLITE_OK) return false;
        int rc;
        while ((rc = c.step()) == SQLITE_ROW) clears_[{c.int64(0), c.integer(1)}].push_back(c.int64(2));
        if (rc != SQLITE_DONE) return false;
        // Files of layout 0 and 1 are read without the restored_from query, so each of their
        // sessions counts as starting with a fresh box.
        if (version < 2) return true;
        sql::Statement r(db, "SELECT id, restored_from FROM sessions WHERE restored_from IS NOT NULL");
        if (r.rc() != SQLITE_OK) return false;
        while ((rc = r.step()) == SQLITE_ROW) restoredFrom_[r.int64(0)] = r.int64(1);
        return rc == SQLITE_DONE;
    }

    // (session of the box, clears before) for a reading; seq INT64_MAX for the box's end.
    std::pair<std::int64_t, std::size_t> of(std::int64_t session, int channel, std::int64_t seq) const {
        // lower_bound counts the clears whose last_seq is below seq. With one clear at last_seq
        // 40, reading 40 has 0 clears before it and reading 41 has 1, so the reading a clear names
        // still belongs to the stretch it ended.
        for (;;) {
            const auto it = clears_.find({session, channel});
            std::size_t before = 0;
            if (it != clears_.end())
                before = static_cast<std::size_t>(std::lower_bound(it->second.begin(), it->second.end(), seq) -
                                                  it->second.begin());
            // A clear in this session has already cut the box off from whatever was restored into
            // it, so there is no need to look further back.
            if (before > 0) return {session, before};
            const auto from = restoredFrom_.find(session);
            // A session only ever takes over from an older one.
            if (from == restoredFrom_.end() || from->second >= session) return {session, 0};
            // Goes on at the end of the older session's box, where INT64_MAX puts all its clears
            // before. If session 7 was restored from 5, which had 2 clears, a reading in 7 before
            // its first clear gives (5, 2), the same as 5's last readings. The id falls at each
            // step, so the loop ends.
            session = from->second;
            seq = INT64_MAX;
        }
    }

private:
    // lower_bound needs this order; the ORDER BY in load() provides it.
    std::map<std::pair<std::int64_t, int>, std::vector<std::int64_t>> clears_;  // last_seq ascending
    std::map<std::int64_t, std::int64_t> restoredFrom_;
};

// Turns the tallies of one group into its units, its per-channel figures and its total. Called
// once per group after the last reading, as it moves the units out of builds.
void finish(ReportGroup& group, std::vector<UnitBuild>& builds, const std::map<int, ReportChannel>& readingCounts,
            const ReportChannel& readingTotal) {
    // Units go in the order of their last readings, which is when their results became final. The
    // result lists below inherit this order, and an individuals chart depends on it.
    std::sort(builds.begin(), builds.end(), [](const UnitBuild& a, const UnitBuild& b) {
        return std::tie(a.lastSession, a.lastSeq) < std::tie(b.lastSession, b.lastSeq);
    });
    std::map<int, ReportChannel> perChannel = readingCounts;
    ReportChannel total = readingTotal;
    std::map<int, std::pair<double, std::uint64_t>> pooled;  // channel (0: all) → squares, df
    for (UnitBuild& b : builds) {
        UnitResult& u = b.unit;
        for (int k = 1; k <= 5; ++k)
            if (b.channels & (1u << (k - 1))) u.channels.push_back(k);
        // No division by zero: a unit is created along with its first reading.
        u.mean = b.sum / static_cast<double>(u.readings);
        // A unit counts once, on the channel of its last reading, and once in the total. One read
        // on channel 1 and then on 3 is a unit of 3, though its readings are counted on both.
        for (ReportChannel* c : {&perChannel[u.resultChannel], &total}) {
            ++c->units;
            (u.verdict == Verdict::Pass ? c->unitsPassed : c->unitsFailed) += 1;
            c->unitResults.push_back(u.result);
        }
        for (int k = 1; k <= 5; ++k) {
            const auto& spread = b.afterFirst[static_cast<std::size_t>(k - 1)];
            // The spread leaves out the channel's first reading, so a unit needs at least three
            // readings on a channel to add anything here. Four readings give n = 3 and 2 degrees
            // of freedom.
            if (!spread || spread->n < 2) continue;
            for (const int key : {k, 0}) {
                pooled[key].first += spread->squares;
                pooled[key].second += spread->n - 1;
            }
        }
        // Leaves b.unit moved from; nothing below may read it.
        group.units.push_back(std::move(u));
    }
    // The map yields the channels in ascending order, and the total is appended after them.
    for (auto& [channel, c] : perChannel) {
        c.channel = channel;
        group.channels.push_back(std::move(c));
    }
    group.channels.push_back(std::move(total));
    for (ReportChannel& c : group.channels) {
        c.capability = capability(c.unitResults, group.limit);
        c.chart = individualsChart(c.unitResults);
        c.histogram = histogram(c.unitResults, group.limit);
        // Pools the spread within units, so differences between units do not enter. Squares of 8
        // with 2 degrees of freedom and 4 with 1 give sqrt(12 / 3) = 2. Without any degrees of
        // freedom the two fields keep their initial values.
        if (const auto p = pooled.find(c.channel); p != pooled.end() && p->second.second > 0) {
            c.repeatability = std::sqrt(p->second.first / static_cast<double>(p->second.second));
            c.repeatabilityDf = p->second.second;
        }
    }
}

// Fills in the session's own details. A session id without a row is no error: the fields stay as
// they were and the result is still true.
bool readSession(sqlite3* db, ShiftReport& report) {
    sql::Statement s(db, "SELECT started_utc_ms, ended_utc_ms, host, port, device FROM sessions WHERE id = ?1");
    if (s.rc() != SQLITE_OK) return false;
    s.bind(1, report.session);
    const int rc = s.step();
    if (rc == SQLITE_ROW) {
        report.sessionStartedUtcMs = s.int64(0);
        // A NULL end time leaves sessionEndedUtcMs untouched instead of storing the 0 that SQLite
        // gives for NULL.
        if (!s.isNull(1)) report.sessionEndedUtcMs = s.int64(1);
        report.host = s.text(2);
        report.port = s.text(3);
        report.device = s.text(4);
    }
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

}  // namespace

// Channel 2 and stretch 3 give "通道2 #3". The number counts the channel's anonymous stretches
// within one report, so the same stretch may be named differently under another selection.
std::string anonymousUnitName(int channel, int stretch) {
    return "通道" + std::to_string(channel) + " #" + std::to_string(stretch);
}

int reportDecimals(MeasureMode mode) { return mode == MeasureMode::SecondsPerDay ? 1 : 0; }

// Reads the selection once, row by row, into a tally per group and unit, and lets finish() work
// out the statistics at the end. A selection without readings is a valid report with no groups; ok
// stays false only when a read failed.
ShiftReport buildShiftReport(const std::filesystem::path& database, const ExportSelection& sel) {
    ShiftReport report;
    report.selection = sel;
    std::int64_t session = 0;
    const sql::Database db(openRecordForReading(database, sel, &session, &report.error));
    if (!db) return report;
    report.session = session;
    // Clears the groups, so a report that failed halfway carries no partly counted results.
    const auto failed = [&](const std::string& why) {
        report.error = database.string() + ": " + why;
        report.groups.clear();
        return report;
    };
    // A time range can cover several sessions, so there is no single one whose details could head
    // the report.
    if (sel.kind != ExportSelection::Kind::TimeRange && !readSession(db.get(), report))
        return failed(db.error());

    const int version = recordVersion(db.get());
    if (version >= record_sql::kBenchFlagVersion) {
        // products() keeps the checks out of the main query, so they are counted separately here.
        // count(*) always yields one row, which is why a missing row can only mean a failure.
        Query q(db.get(), "SELECT count(*) FROM readings WHERE " + record_sql::selectionWhere(sel) + " AND " + kChecks,
                sel, session);
        if (!q.next()) return failed(q.error());
        report.checkReadings = static_cast<std::uint64_t>(q.row().int64(0));
    }

    Stretches stretches;
    if (!stretches.load(db.get())) return failed(db.error());

    // Every selected reading once, in the order recorded.
    std::map<GroupKey, std::size_t> index;
    // Working data that the report itself does not hold; builds runs parallel to report.groups,
    // index for index.
    struct GroupBuild {
        std::map<int, ReportChannel> readings;  // reading counts per channel
        ReportChannel total;
        std::vector<UnitBuild> units;
        std::map<std::string, std::size_t> unitIndex;  // "S" + serial or "A" + name → units
    };
    std::vector<GroupBuild> builds;
    // Anonymous units are numbered per channel in the order their stretches first appear.
    std::map<std::tuple<int, std::int64_t, std::size_t>, std::string> anonymousNames;
    // Counters for channels 1 to 5, with slot 0 for anything below; the index is clamped, so an
    // odd channel number in the file cannot reach outside the array.
    std::array<int, 6> anonymousCount{};
    Query q(db.get(),
            "SELECT mode, limit_text, channel, value, verdict, utc_ms, utc_offset_min, session, seq, sign_byte, count, "
            "coalesce(unit_serial, ''), " +
                flagColumn(version) + " FROM readings WHERE " + record_sql::selectionWhere(sel) + products(version) +
                " ORDER BY session, seq",
            sel, session);
    while (q.next()) {
        const sql::Statement& s = q.row();
        const auto mode = modeFromCaption(s.text(0));
        if (!mode) {
            // Skipped before anything else is counted, so these readings are in neither
            // report.readings nor a group.
            ++report.unknownModeReadings;
            continue;
        }
        const ReportGroup& group = groupFor(report, index, *mode, s.text(1));
        // The position in the vector links the group to its entry in builds, which is extended
        // when the group is new.
        const auto g = static_cast<std::size_t>(&group - report.groups.data());
        if (builds.size() <= g) builds.resize(g + 1);
        GroupBuild& build = builds[g];
        const int channel = s.integer(2);
        // Two values are carried per reading: the shown one goes into min, max and mean, the
        // full-resolution one into the unit's result and the repeatability.
        const double shown = s.real(3);
        const bool pass = s.text(4) != "FAIL";
        const WallTime t{s.int64(5), s.integer(6)};
        const std::int64_t from = s.int64(7), seq = s.int64(8);
        const double full = fullResolutionValue(static_cast<std::uint8_t>(s.integer(9)),
                                                static_cast<std::uint16_t>(s.integer(10)), group.mode);
        const std::string_view serial = s.text(11);
        const bool flagged = !s.text(12).empty();

        ReportChannel& c = build.readings[channel];
        for (ReportChannel* r : {&c, &build.total}) {
            ++r->readings;
            (pass ? r->pass : r->fail) += 1;
            r->flagged += flagged;
        }
        // First and last follow the order recorded, not the clock, so a clock set back during the
        // shift does not reorder them.
        if (!report.first) report.first = t;
        report.last = t;
        // Comparing with the last entry is enough, since the rows arrive sorted by session.
        if (report.sessions.empty() || report.sessions.back() != from) report.sessions.push_back(from);
        ++report.readings;

        // The unit it belongs to.
        std::string key, name;
        if (!serial.empty()) {
            name = std::string(serial);
            // The prefix keeps a serial that happens to read like an anonymous name apart from the
            // anonymous unit of that name.
            key = "S" + name;
        } else {
            const auto [box, stretch] = stretches.of(from, channel, seq);
            const int k = std::clamp(channel, 0, 5);
            // The names are shared by all groups: a stretch whose limit changed midway appears in
            // two groups under one name and uses up one number.
            auto [it, added] = anonymousNames.try_emplace({channel, box, stretch});
            if (added) it->second = anonymousUnitName(channel, ++anonymousCount[static_cast<std::size_t>(k)]);
            name = it->second;
            key = "A" + name;
        }
        // Looked up within the group, so a serial judged against two limits is two units, each
        // with its own result.
        const auto [at, added] = build.unitIndex.try_emplace(key, build.units.size());
        if (added) {
            UnitBuild b;
            b.unit.serial = name;
            b.unit.anonymous = serial.empty();
            b.unit.first = t;
            // Seeded with the first value; starting from 0 would give a false minimum to a unit
            // that reads above zero throughout.
            b.unit.min = b.unit.max = shown;
            build.units.push_back(std::move(b));
        }
        UnitBuild& b = build.units[at->second];
        UnitResult& u = b.unit;
        ++u.readings;
        (pass ? u.pass : u.fail) += 1;
        u.last = t;
        u.min = std::min(u.min, shown);
        u.max = std::max(u.max, shown);
        b.sum += shown;
        // Overwritten by each reading, so result, channel and verdict end up being those of the
        // last one.
        u.result = full;
        u.resultChannel = channel;
        u.verdict = pass ? Verdict::Pass : Verdict::Fail;
        b.lastSession = from;
        b.lastSeq = seq;
        if (channel >= 1 && channel <= 5) {
            b.channels |= 1u << (channel - 1);
            // For readings 5.0, 3.0, 3.2 the first only engages the spread and the other two enter
            // it, giving n = 2 and 1 degree of freedom. Each channel drops its own first reading,
            // so a unit moved to another channel settles again there.
            auto& spread = b.afterFirst[static_cast<std::size_t>(channel - 1)];
            if (spread) spread->add(full);
            else spread.emplace();  // the first reading on the channel: the clock settling
        }
    }
    // next() returns false at the end and on an error alike; without this check a broken read
    // would pass for a shorter shift.
    if (!q.ok()) return failed(q.error());
    for (std::size_t g = 0; g < report.groups.size(); ++g)
        finish(report.groups[g], builds[g].units, builds[g].readings, builds[g].total);
    std::sort(report.sessions.begin(), report.sessions.end());
    report.sessions.erase(std::unique(report.sessions.begin(), report.sessions.end()), report.sessions.end());
    report.ok = true;
    return report;
}

// One row per unit, group by group, in the order finish() gave them. Each time is written with the
// UTC offset stored with its own reading, so a row stays right across a change of offset.
std::string unitsCsv(const ShiftReport& report) {
    std::string out =
        "\xEF\xBB\xBF"
        "mode,limit_text,unit_serial,channels,readings,pass,fail,first_local_time,last_local_time,min,max,mean,"
        "verdict,anonymous,result_value,last_reading_local_time\r\n";
    for (const ReportGroup& g : report.groups) {
        for (const UnitResult& u : g.units) {
            out += modeCaption(g.mode);
            out += ',';
            appendCsvField(out, g.limitText, CsvColumn::Number);
            out += ',';
            appendCsvField(out, u.serial);
            out += ',';
            // Channels 1 and 3 become the text 1,3; it goes through appendCsvField because its
            // comma would otherwise split the column.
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
            out += u.anonymous ? ",1," : ",0,";
            // The last reading at full resolution, so it can differ slightly from the shown values
            // in min, max and mean. The time after it repeats last_local_time, as that reading is
            // where the result comes from.
            appendNumber(out, u.result);
            out += ',' + isoLocalTime(u.last.utcMs, u.last.utcOffsetMin);
            out += "\r\n";
        }
    }
    return out;
}

// Builds the whole text before writing, so a failed read leaves the output file untouched.
ExportResult exportUnitsCsv(const std::filesystem::path& database, const ExportSelection& selection,
                            const std::string& output) {
    ExportResult result;
    const ShiftReport report = buildShiftReport(database, selection);
    if (!report.ok) {
        result.error = report.error;
        return result;
    }
    // For this export the readings field carries the number of unit rows, not of readings.
    for (const ReportGroup& g : report.groups) result.readings += g.units.size();
    result.ok = writeFileAtomically(output, unitsCsv(report), &result.error);
    return result;
}

}  // namespace clocktest
