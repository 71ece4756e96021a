// SPDX-License-Identifier: GPL-3.0-or-later
#include "central/factory_data.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <tuple>

#include "central/factory_db.h"
#include "core/text/number_text.h"
#include "core/stats/capability.h"
#include "core/text/calendar.h"

namespace clocktest::factory {

namespace {

// Builds the dashboard's JSON documents from the database: the overview, a unit's history, yields,
// reference checks, a bench's day and the capability of a measurement group. The document
// functions run a query, walk its rows by column position and fold them into JSON, so a changed
// select list must be matched by the indexes that follow it. Days travel as day numbers since 1970
// and turn into text for the SQL and the output. The bench page starts from the overview's result,
// and the capability page merges daily sums per bench before comparing the benches with each
// other.
constexpr std::int64_t kDayMs = 86'400'000;

// A null or empty cell gives the fallback, so callers for whom null differs from 0 must test the
// cell first. Text that does not start with a number makes std::stoll throw, which ends the whole
// document.
std::int64_t toInt(const Cell& c, std::int64_t otherwise = 0) {
    if (!c || c->empty()) return otherwise;
    return std::stoll(*c);
}
// Null becomes 0.0 here, which looks like a real measurement; where the difference matters, the
// callers below check the cell and write a JSON null.
double toDouble(const Cell& c) { return c ? std::stod(*c) : 0.0; }
Json textOrNull(const Cell& c) { return c ? Json(*c) : Json(nullptr); }

// The dashboard host's own offset: the local day of a bench that never sent a reading.
int hostOffsetMin() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // tm_gmtoff is in seconds east of UTC with summer time included, so UTC+8 gives 28800 / 60 =
    // 480.
    return static_cast<int>(tm.tm_gmtoff / 60);
}

// Rounds to two decimals by scaling to hundredths of a percent first: 1 of 3 gives 3333.33,
// rounded to 3333, then 33.33. A whole of zero gives 0.0 instead of a division by zero.
double percent(std::int64_t part, std::int64_t whole) {
    return whole > 0 ? std::round(static_cast<double>(part) * 10000.0 / static_cast<double>(whole)) / 100.0 : 0.0;
}
// Null keeps "nothing measured" apart from a true yield of 0 %; the overview script shows a dash
// for it.
Json percentOrNull(std::int64_t part, std::int64_t whole) { return whole > 0 ? Json(percent(part, whole)) : Json(nullptr); }

}  // namespace

std::string localTime(std::int64_t utcMs, int offsetMin) { return formatTime(utcMs, offsetMin, "%Y-%m-%d %H:%M:%S"); }

// The day number already belongs to a local calendar, so it is formatted with offset 0; a real
// offset would shift it a second time. Day 1 gives 1970-01-02, and the first ten characters drop
// the time.
std::string dayText(std::int64_t day) { return localTime(day * kDayMs, 0).substr(0, 10); }

// Returns the day number, or -1 for text that is not a real date in the form YYYY-MM-DD. Since
// 1970-01-01 is day 0 and earlier years are refused, -1 cannot be mistaken for a date.
std::int64_t dayFromText(const std::string& text) {
    int y = 0, m = 0, d = 0;
    char tail = 0;
    // The trailing %c catches leftovers: 2026-1-015 also has ten characters, but the day takes 01,
    // the 5 lands in tail and the count becomes 4 instead of 3.
    if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3) return -1;
    if (y < 1970 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) return -1;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    // timegm reads the fields as UTC, so the host's time zone cannot move the day. It also
    // normalises impossible dates, turning February 31 of 2026 into March 3, which the comparison
    // with the input then exposes.
    const std::time_t t = timegm(&tm);
    if (dayText(t / 86400) != text) return -1;  // 2026-02-31 and the like
    return t / 86400;
}

// Works in two passes: the first query gives the state of the benches and fixes each one's local
// day and shift start, the second takes those as input and fetches the counts. A bench without
// readings or sessions still appears, because both are left joined.
Json benchesDocument(Database& db, const OverviewSettings& settings) {
    // The lateral subquery picks the session that started last for each bench. Cells 3 to 9 come
    // from bench_latest and 10 to 17 from that session, so they are null when there is no such
    // row.
    const Rows rows = db.query(
        "SELECT b.id, b.name, (extract(epoch FROM b.last_seen) * 1000)::bigint, l.newest_utc_ms, l.newest_offset_min, "
        "l.last_fail_utc_ms, l.last_fail_offset_min, l.last_fail_channel, l.last_fail_text, l.last_fail_serial, "
        "s.session, s.started_utc_ms, s.ended_utc_ms, s.recovered_utc_ms, s.port, s.device, s.host, s.program_version, "
        "(extract(epoch FROM now()) * 1000)::bigint "
        "FROM benches b LEFT JOIN bench_latest l ON l.bench = b.id "
        "LEFT JOIN LATERAL (SELECT * FROM sessions s WHERE s.bench = b.id ORDER BY s.started_utc_ms DESC LIMIT 1) s ON true "
        "ORDER BY b.name, b.id");
    std::int64_t now = 0;
    // The time comes from the database with the same rows, so it is compared with last_seen on one
    // clock and not on the dashboard host's. With no benches there is no row to read it from,
    // hence the second query.
    if (!rows.empty()) now = toInt(rows[0][18]);
    if (now == 0) now = toInt(db.query("SELECT (extract(epoch FROM now()) * 1000)::bigint").at(0).at(0));
    const std::int64_t onlineMs = static_cast<std::int64_t>(settings.onlineSeconds) * 1000;

    Json doc;
    doc["version"] = 1;
    doc["now_utc_ms"] = now;
    doc["online_seconds"] = settings.onlineSeconds;
    Json benches = Json::array();
    Json keys = Json::array();  // bench, today, shift start: the summary query's input
    for (const auto& r : rows) {
        Json b;
        b["id"] = *r[0];
        b["name"] = *r[1];
        const std::int64_t lastSeen = toInt(r[2]);
        const bool hasNewest = r[3].has_value();
        const std::int64_t newest = toInt(r[3]);
        const int offset = r[4] ? static_cast<int>(toInt(r[4])) : hostOffsetMin();
        // A null counts as 0 here, so whichever sign of life exists wins. A bench that is still in
        // contact but has sent no new reading is kept online by last_seen.
        const std::int64_t heard = std::max(lastSeen, newest);
        // The limit is inclusive: with 30 seconds set, a bench heard 30000 ms ago is online and
        // one heard 30001 ms ago is offline.
        const bool online = now - heard <= onlineMs;
        b["online"] = online;
        b["last_heard_utc_ms"] = heard;
        b["last_heard_local"] = localTime(heard, offset);
        b["offline_since_utc_ms"] = online ? Json(nullptr) : Json(heard);
        b["utc_offset_min"] = offset;
        b["newest_reading_utc_ms"] = hasNewest ? Json(newest) : Json(nullptr);
        // A bench clock running ahead of the database would give a negative lag, so it is held at
        // 0. Without a reading there is no lag to state, and null says so.
        b["lag_ms"] = hasNewest ? Json(std::max<std::int64_t>(0, now - newest)) : Json(nullptr);
        if (r[10]) {
            Json s;
            s["number"] = toInt(r[10]);
            s["started_utc_ms"] = toInt(r[11]);
            s["started_local"] = localTime(toInt(r[11]), offset);
            // A session may be closed by a normal end or by a recovery time; either one means it
            // is no longer running.
            s["running"] = !r[12] && !r[13];
            s["ended_utc_ms"] = r[12] ? Json(toInt(r[12])) : Json(nullptr);
            s["port"] = *r[14];
            s["device"] = *r[15];
            s["host"] = *r[16];
            s["program_version"] = *r[17];
            b["session"] = s;
        } else {
            b["session"] = nullptr;
        }
        if (r[5]) {
            // The failure is shown with the offset stored beside it, which may differ from the
            // bench's newest offset, for example after a change to summer time.
            const int fo = static_cast<int>(toInt(r[6]));
            b["last_fail"] = {{"utc_ms", toInt(r[5])},
                              {"local", localTime(toInt(r[5]), fo)},
                              {"channel", toInt(r[7])},
                              {"text", textOrNull(r[8])},
                              {"unit_serial", textOrNull(r[9])}};
        } else {
            b["last_fail"] = nullptr;
        }
        // Today and the shift in the bench's own zone: the shift that began last, which for
        // a night shift began yesterday.
        const std::int64_t localNow = now + static_cast<std::int64_t>(offset) * 60000;
        const std::int64_t today = floorDiv(localNow, kDayMs);
        const std::int64_t minuteOfDay = (localNow - today * kDayMs) / 60000;
        std::int64_t shiftStartLocal = today * kDayMs;  // no shifts set: the day is the shift
        int shiftStartMin = 0;
        if (!settings.shiftStartsMin.empty()) {
            // Starts from yesterday's last shift and lets today's starts replace it. This relies
            // on ascending start times. With starts at 480 and 1200, minute 240 matches neither,
            // so the shift began yesterday at 20:00; at minute 540 the start at 480 wins and the
            // shift began today at 08:00.
            shiftStartMin = settings.shiftStartsMin.back();
            shiftStartLocal = (today - 1) * kDayMs + static_cast<std::int64_t>(shiftStartMin) * 60000;
            for (int start : settings.shiftStartsMin)
                if (start <= minuteOfDay) {
                    shiftStartMin = start;
                    shiftStartLocal = today * kDayMs + static_cast<std::int64_t>(start) * 60000;
                }
        }
        // The start was worked out in local time, while last_utc_ms in the database is UTC, so the
        // offset is taken off again. A start at 20:00 local with offset 480 becomes 12:00 UTC.
        const std::int64_t shiftSince = shiftStartLocal - static_cast<std::int64_t>(offset) * 60000;
        char hhmm[16];
        // The modulo lets a start of 1440 minutes print as 00:00 and not as 24:00.
        std::snprintf(hhmm, sizeof hhmm, "%02d:%02d", (shiftStartMin / 60) % 24, shiftStartMin % 60);
        b["today"] = {{"day", dayText(today)}};
        b["shift"] = {{"start_local", hhmm}, {"since_utc_ms", shiftSince}};
        keys.push_back({{"bench", *r[0]}, {"today", dayText(today)}, {"since", shiftSince}});
        benches.push_back(std::move(b));
    }
    if (!benches.empty()) {
        // The keys go in as one JSON parameter, so a single query serves all benches. Taking
        // unit_day from the day before covers a shift that began yesterday, and the test on
        // last_utc_ms then makes the exact cut. The replace handler keeps an id with invalid UTF-8
        // from making dump throw.
        const Rows counts = db.query(
            // Per bench, through its own index ranges (LATERAL): the summaries are read a
            // bench at a time, never scanned whole.
            "SELECT t.bench, coalesce(d.readings, 0), coalesce(d.passed, 0), coalesce(d.failed, 0), coalesce(d.units, 0), "
            "coalesce(d.unit_results, 0), coalesce(d.unit_passed, 0), u.units, u.results, u.passed "
            "FROM json_to_recordset($1::json) AS t(bench text, today date, since bigint) "
            "LEFT JOIN bench_day d ON d.bench = t.bench AND d.day = t.today "
            "CROSS JOIN LATERAL (SELECT count(DISTINCT u.unit_serial) AS units, count(*) AS results, "
            "  count(*) FILTER (WHERE u.last_verdict = 'PASS') AS passed FROM unit_day u "
            "  WHERE u.bench = t.bench AND u.day >= t.today - 1 AND u.last_utc_ms >= t.since) u",
            {keys.dump(-1, ' ', false, Json::error_handler_t::replace)});
        // The map holds pointers into counts, so counts must stay alive and unchanged while it is
        // in use. Matching by id avoids relying on the row order, since the query has no ORDER BY.
        std::map<std::string, const std::vector<Cell>*> byBench;
        for (const auto& c : counts) byBench[*c[0]] = &c;
        for (Json& b : benches) {
            const auto it = byBench.find(b["id"].get<std::string>());
            // Such a bench keeps just its day and shift start; the script shows missing counts as
            // 0 and missing yields as a dash.
            if (it == byBench.end()) continue;
            const auto& c = *it->second;
            Json& t = b["today"];
            t["readings"] = toInt(c[1]);
            t["passed"] = toInt(c[2]);
            t["failed"] = toInt(c[3]);
            // The two yields have different bases: this one divides by readings,
            // unit_yield_percent by unit results. A unit that failed once and then passed lowers
            // the first but can still count as passed in the second.
            t["reading_yield_percent"] = percentOrNull(toInt(c[2]), toInt(c[1]));
            t["units"] = toInt(c[4]);
            t["unit_results"] = toInt(c[5]);
            t["unit_results_passed"] = toInt(c[6]);
            t["unit_yield_percent"] = percentOrNull(toInt(c[6]), toInt(c[5]));
            Json& s = b["shift"];
            s["units"] = toInt(c[7]);
            s["unit_results"] = toInt(c[8]);
            s["unit_results_passed"] = toInt(c[9]);
            s["unit_yield_percent"] = percentOrNull(toInt(c[9]), toInt(c[8]));
        }
    }
    doc["benches"] = std::move(benches);
    return doc;
}

// Lists a unit's readings from oldest to newest and, in the same walk, condenses them into one
// result per bench, mode and limit. An unknown serial gives found = false with empty lists and a
// null latest, not an error.
Json unitDocument(Database& db, const std::string& serial) {
    // One more than is listed, to say that the list was cut.
    constexpr int kMaxReadings = 5000;
    const Rows rows = db.query(
        "SELECT r.bench, b.name, r.session, r.seq, r.channel, r.utc_ms, r.utc_offset_min, r.mode, r.text, r.value, "
        "r.limit_text, r.verdict, is_check(r.bench_flag) FROM readings r JOIN benches b ON b.id = r.bench "
        "WHERE r.unit_serial = $1 "
        "ORDER BY r.taken_at, r.bench, r.session, r.seq LIMIT " + std::to_string(kMaxReadings + 1),
        {serial});
    Json doc;
    doc["version"] = 1;
    doc["serial"] = serial;
    doc["found"] = !rows.empty();
    // The extra row serves as a signal alone: 5001 rows set this flag, and the loop below stops at
    // 5000. Results and latest are therefore drawn from the listed readings.
    doc["truncated"] = rows.size() > static_cast<std::size_t>(kMaxReadings);
    Json measurements = Json::array();
    // The unit's result per bench and group: its last reading there (the shift report's
    // definition), with the count of readings and of failed ones.
    struct Result {
        Json last;
        // Since rows arrive in time order, firstUtc is set once, when the group is created, while
        // last is overwritten with each further reading.
        std::int64_t readings = 0, failed = 0, firstUtc = 0;
    };
    std::map<std::tuple<std::string, std::string, std::string>, Result> results;
    // The map sorts by key, so this vector remembers the order in which the groups first appeared,
    // and the output follows it.
    std::vector<std::tuple<std::string, std::string, std::string>> order;
    const std::size_t n = std::min(rows.size(), static_cast<std::size_t>(kMaxReadings));
    for (std::size_t i = 0; i < n; ++i) {
        const auto& r = rows[i];
        const int offset = static_cast<int>(toInt(r[6]));
        Json m = {{"bench", *r[0]},       {"bench_name", *r[1]},       {"session", toInt(r[2])},
                  {"seq", toInt(r[3])},   {"channel", toInt(r[4])},    {"utc_ms", toInt(r[5])},
                  {"local", localTime(toInt(r[5]), offset)},           {"utc_offset_min", offset},
                  {"mode", *r[7]},        {"text", *r[8]},             {"value", toDouble(r[9])},
                  {"limit_text", *r[10]}, {"verdict", *r[11]}};
        // A check reads a reference clock: listed, but no result of a unit to ship.
        const bool check = r[12].value_or("f") == "t";
        // PostgreSQL sends a boolean as the text t or f; a null is treated as an ordinary reading.
        m["check"] = check;
        if (check) {
            measurements.push_back(std::move(m));
            continue;
        }
        // Another limit or mode on the same bench opens a separate result, so a PASS under one
        // limit does not hide a FAIL under another.
        const auto key = std::make_tuple(*r[0], *r[7], *r[10]);
        auto [it, inserted] = results.try_emplace(key);
        if (inserted) {
            order.push_back(key);
            it->second.firstUtc = toInt(r[5]);
        }
        ++it->second.readings;
        if (*r[11] == "FAIL") ++it->second.failed;
        // This copy must come before the move on the next line, which leaves m without its
        // content. For FAIL, FAIL, PASS the group ends with 3 readings, 2 failed and the verdict
        // PASS.
        it->second.last = m;
        measurements.push_back(std::move(m));
    }
    Json out = Json::array();
    Json latest = nullptr;
    for (const auto& key : order) {
        const Result& res = results[key];
        Json j = {{"bench", res.last["bench"]},
                  {"bench_name", res.last["bench_name"]},
                  {"mode", res.last["mode"]},
                  {"limit_text", res.last["limit_text"]},
                  {"readings", res.readings},
                  {"failed", res.failed},
                  {"first_utc_ms", res.firstUtc},
                  {"last_utc_ms", res.last["utc_ms"]},
                  {"last_local", res.last["local"]},
                  {"channel", res.last["channel"]},
                  {"value", res.last["value"]},
                  {"text", res.last["text"]},
                  {"verdict", res.last["verdict"]}};
        // Groups are visited in order of first appearance, so their last times need comparing. On
        // a tie the later group replaces the earlier one.
        if (latest.is_null() || j["last_utc_ms"].get<std::int64_t>() >= latest["last_utc_ms"].get<std::int64_t>())
            latest = j;
        out.push_back(std::move(j));
    }
    doc["latest"] = latest;
    doc["results"] = std::move(out);
    doc["measurements"] = std::move(measurements);
    return doc;
}

// Sums the daily summaries over the days from fromDay to toDay, both included. A bench with no
// rows in that range is still listed, with zeros and null yields.
Json yieldDocument(Database& db, std::int64_t fromDay, std::int64_t toDay) {
    // The checks come from a subquery, not from a second join: joined with 3 rows of bench_day,
    // each bench_check_day row would be counted three times.
    const Rows rows = db.query(
        "SELECT b.id, b.name, coalesce(sum(d.readings), 0), coalesce(sum(d.passed), 0), coalesce(sum(d.failed), 0), "
        "coalesce(sum(d.unit_results), 0), coalesce(sum(d.unit_passed), 0), coalesce(sum(d.unverified), 0), "
        "(SELECT coalesce(sum(c.checks), 0) FROM bench_check_day c WHERE c.bench = b.id "
        " AND c.day BETWEEN $1::date AND $2::date) "
        "FROM benches b LEFT JOIN bench_day d ON d.bench = b.id AND d.day BETWEEN $1::date AND $2::date "
        "GROUP BY b.id, b.name ORDER BY b.name, b.id",
        {dayText(fromDay), dayText(toDay)});
    Json doc;
    doc["version"] = 1;
    doc["from"] = dayText(fromDay);
    doc["to"] = dayText(toDay);
    Json benches = Json::array();
    std::int64_t t[7] = {};
    for (const auto& r : rows) {
        std::int64_t v[7];
        // v[0] to v[6] are columns 2 to 8 in the order of the select list, and the same positions
        // are used for the totals in t.
        for (int k = 0; k < 7; ++k) t[k] += (v[k] = toInt(r[static_cast<std::size_t>(k) + 2]));
        benches.push_back({{"id", *r[0]},
                           {"name", *r[1]},
                           {"readings", v[0]},
                           {"passed", v[1]},
                           {"failed", v[2]},
                           {"reading_yield_percent", percentOrNull(v[1], v[0])},
                           {"unit_results", v[3]},
                           {"unit_results_passed", v[4]},
                           {"unit_yield_percent", percentOrNull(v[4], v[3])},
                           {"unverified_readings", v[5]},
                           {"checks", v[6]}});
    }
    doc["benches"] = std::move(benches);
    // The total yields are computed from the summed counts, not averaged over benches. With 90 of
    // 100 passed on one bench and 1 of 10 on another, the total is 91 / 110 = 82.73 %, not 50 %.
    doc["total"] = {{"readings", t[0]},
                    {"passed", t[1]},
                    {"failed", t[2]},
                    {"reading_yield_percent", percentOrNull(t[1], t[0])},
                    {"unit_results", t[3]},
                    {"unit_results_passed", t[4]},
                    {"unit_yield_percent", percentOrNull(t[4], t[3])},
                    {"unverified_readings", t[5]},
                    {"checks", t[6]}};
    return doc;
}

// The first query creates an entry for every bench, so those without a check show zeros and no
// channels; the second hangs the check days under bench and channel and adds up the counts on the
// way.
Json checksDocument(Database& db, std::int64_t fromDay, std::int64_t toDay) {
    const std::string from = dayText(fromDay), to = dayText(toDay);
    Json doc;
    doc["version"] = 1;
    doc["from"] = from;
    doc["to"] = to;
    Json benches = Json::array();
    // Holds positions instead of pointers, because the array may move its elements while it grows.
    // The position is read before push_back, when the size equals the index of the new entry.
    std::map<std::string, std::size_t> index;
    for (const auto& r : db.query("SELECT b.id, b.name, coalesce(sum(d.unverified), 0) FROM benches b "
                                  "LEFT JOIN bench_day d ON d.bench = b.id AND d.day BETWEEN $1::date AND $2::date "
                                  "GROUP BY b.id, b.name ORDER BY b.name, b.id",
                                  {from, to})) {
        index[*r[0]] = benches.size();
        benches.push_back({{"bench", *r[0]},
                           {"name", *r[1]},
                           {"unverified_readings", toInt(r[2])},
                           {"checks", 0},
                           {"failed", 0},
                           {"channels", Json::array()}});
    }
    for (const auto& r : db.query(
             "SELECT bench, channel, mode, day, checks, failed, biases, bias_sum, min_bias, max_bias, last_utc_ms, "
             "last_offset_min, last_bias, last_flag, last_serial FROM bench_check_day "
             "WHERE day BETWEEN $1::date AND $2::date ORDER BY bench, channel, mode, day",
             {from, to})) {
        const auto at = index.find(*r[0]);
        if (at == index.end()) continue;  // a bench row comes with its first reading's batch
        Json& b = benches[at->second];
        Json& channels = b["channels"];
        const std::int64_t channel = toInt(r[1]);
        // Comparing with the last entry is enough because the rows are sorted by channel and mode
        // within a bench. With another order, the same channel would get several entries.
        if (channels.empty() || channels.back()["channel"] != channel || channels.back()["mode"] != *r[2])
            channels.push_back({{"channel", channel}, {"mode", *r[2]}, {"checks", 0}, {"failed", 0}, {"days", Json::array()}});
        Json& c = channels.back();
        const std::int64_t checks = toInt(r[4]), failed = toInt(r[5]), biases = toInt(r[6]);
        // With no bias recorded that day there is no minimum or maximum to show, so the stored
        // values are passed over in favour of null.
        const auto biasOrNull = [&](const Cell& v) { return biases > 0 && v ? Json(toDouble(v)) : Json(nullptr); };
        // The mean divides by the number of biases, not of checks, as the two are counted
        // separately: a sum of 0.6 over 3 biases gives 0.2, even if there were 5 checks.
        c["days"].push_back({{"day", *r[3]},
                             {"checks", checks},
                             {"failed", failed},
                             {"mean_bias", biases > 0 ? Json(toDouble(r[7]) / static_cast<double>(biases)) : Json(nullptr)},
                             {"min_bias", biasOrNull(r[8])},
                             {"max_bias", biasOrNull(r[9])},
                             {"last_utc_ms", toInt(r[10])},
                             {"last_local", localTime(toInt(r[10]), static_cast<int>(toInt(r[11])))},
                             {"last_bias", r[12] ? Json(toDouble(r[12])) : Json(nullptr)},
                             {"last_passed", *r[13] == "check_pass"},
                             {"last_reference", textOrNull(r[14])}});
        // These counters were created as 0 with their entries, so get finds an integer even on the
        // first day added.
        c["checks"] = c["checks"].get<std::int64_t>() + checks;
        c["failed"] = c["failed"].get<std::int64_t>() + failed;
        b["checks"] = b["checks"].get<std::int64_t>() + checks;
        b["failed"] = b["failed"].get<std::int64_t>() + failed;
    }
    doc["benches"] = std::move(benches);
    return doc;
}

// Picks its bench out of the full overview, so both pages show the same state, offset and counts
// by the same rules. For an unknown id the document holds just the version and found = false.
Json benchDocument(Database& db, const std::string& bench, const OverviewSettings& settings) {
    Json overview = benchesDocument(db, settings);
    Json doc;
    doc["version"] = 1;
    doc["found"] = false;
    for (const Json& b : overview["benches"])
        if (b["id"] == bench) {
            doc["bench"] = b;
            doc["found"] = true;
        }
    if (!doc["found"].get<bool>()) return doc;
    const int offset = doc["bench"]["utc_offset_min"].get<int>();
    const std::int64_t now = overview["now_utc_ms"].get<std::int64_t>();
    // Uses the overview's own time and offset instead of asking the clock again, so the day here
    // agrees with the bench's today even when midnight passes in between.
    const std::int64_t today = floorDiv(now + static_cast<std::int64_t>(offset) * 60000, kDayMs);
    // Local midnight in UTC: with offset 480 the day starts at 16:00 UTC of the previous date. The
    // end is the start of the next day, and a reading at exactly that moment belongs to the next
    // day.
    const std::int64_t from = today * kDayMs - static_cast<std::int64_t>(offset) * 60000;
    const std::int64_t to = from + kDayMs;
    doc["day"] = dayText(today);
    doc["from_utc_ms"] = from;
    doc["to_utc_ms"] = to;
    const std::string f = std::to_string(from), t = std::to_string(to);
    Json sessions = Json::array();
    for (const auto& r : db.query("SELECT session, started_utc_ms, ended_utc_ms, recovered_utc_ms, port, device, host "
                                  "FROM sessions WHERE bench = $1 AND started_utc_ms < $3::bigint "
                                  "AND coalesce(ended_utc_ms, recovered_utc_ms, $3::bigint) >= $2::bigint "
                                  "ORDER BY started_utc_ms DESC LIMIT 50",
                                  {bench, f, t}))
        sessions.push_back({{"number", toInt(r[0])},
                            {"started_utc_ms", toInt(r[1])},
                            {"started_local", localTime(toInt(r[1]), offset)},
                            {"ended_utc_ms", r[2] ? Json(toInt(r[2])) : Json(nullptr)},
                            {"ended_local", r[2] ? Json(localTime(toInt(r[2]), offset)) : Json(nullptr)},
                            {"recovered_utc_ms", r[3] ? Json(toInt(r[3])) : Json(nullptr)},
                            {"port", *r[4]},
                            {"device", *r[5]},
                            {"host", *r[6]}});
    doc["sessions"] = std::move(sessions);
    Json units = Json::array();
    // The first element of each array sorted by descending time is the group's newest verdict or
    // text, with seq deciding between equal times. Dividing by 1000.0 keeps the milliseconds,
    // which an integer division would cut off. Readings without a serial form one group per
    // channel, session, mode and limit.
    for (const auto& r : db.query(
             "SELECT channel, unit_serial, session, mode, limit_text, min(utc_ms), max(utc_ms), count(*), "
             "count(*) FILTER (WHERE verdict = 'FAIL'), (array_agg(verdict ORDER BY utc_ms DESC, seq DESC))[1], "
             "(array_agg(text ORDER BY utc_ms DESC, seq DESC))[1] "
             "FROM readings WHERE bench = $1 AND taken_at >= to_timestamp($2::bigint / 1000.0) "
             "AND taken_at < to_timestamp($3::bigint / 1000.0) AND NOT is_check(bench_flag) "
             "GROUP BY channel, unit_serial, session, mode, limit_text ORDER BY channel, min(utc_ms) LIMIT 5000",
             {bench, f, t}))
        units.push_back({{"channel", toInt(r[0])},
                         {"unit_serial", textOrNull(r[1])},
                         {"session", toInt(r[2])},
                         {"mode", *r[3]},
                         {"limit_text", *r[4]},
                         {"first_utc_ms", toInt(r[5])},
                         {"first_local", localTime(toInt(r[5]), offset)},
                         {"last_utc_ms", toInt(r[6])},
                         {"last_local", localTime(toInt(r[6]), offset)},
                         {"readings", toInt(r[7])},
                         {"failed", toInt(r[8])},
                         {"verdict", *r[9]},
                         {"text", *r[10]}});
    doc["units"] = std::move(units);
    return doc;
}

}  // namespace clocktest::factory

namespace clocktest::factory {

namespace {

Json optionalNumber(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

// Used both for a single bench and for the benches together, so the two have the same fields.
// Figures that the statistics could not produce become null instead of a misleading 0.
Json capabilityJson(const RunSums& sums, double limit) {
    const Capability c = capabilityFromSums(sums, limit);
    // With a count of zero the mean, minimum and maximum have no value behind them.
    const bool any = sums.count > 0;
    Json j = {{"n", c.count},
              {"mean", any ? Json(c.mean) : Json(nullptr)},
              {"standard_deviation", optionalNumber(c.standardDeviation)},
              {"sigma_within", optionalNumber(c.sigmaWithin)},
              {"cp", optionalNumber(c.cp)},
              {"cpk", optionalNumber(c.cpk)},
              {"pp", optionalNumber(c.pp)},
              {"ppk", optionalNumber(c.ppk)},
              {"min", any ? Json(c.min) : Json(nullptr)},
              {"max", any ? Json(c.max) : Json(nullptr)}};
    if (const auto chart = individualsChartFromSums(sums))
        j["chart"] = {{"centre", chart->centre},
                      {"lower", chart->lower},
                      {"upper", chart->upper},
                      {"mr_centre", chart->movingRangeCentre},
                      {"mr_upper", chart->movingRangeUpper}};
    else
        j["chart"] = nullptr;
    return j;
}

// The regularised incomplete beta I_x(a, b) by its continued fraction (modified Lentz),
// which converges fast for x < (a + 1) / (a + b + 2); the symmetry I_x(a, b) = 1 - I_1-x(b, a)
// covers the rest.
double incompleteBeta(double a, double b, double x) {
    // The two ends are answered directly, since the logarithms below are infinite there. x = 1
    // does occur: tUpperTail passes it for t = 0 and so gets 0.5.
    if (x <= 0.0) return 0.0;
    if (x >= 1.0) return 1.0;
    // The call goes at most one level deep, because an x above this bound makes 1 - x fall below
    // the bound for the swapped arguments.
    if (x > (a + 1.0) / (a + b + 2.0)) return 1.0 - incompleteBeta(b, a, 1.0 - x);
    // Gamma values overflow a double even for moderate arguments, so the factor is put together
    // from logarithms and exponentiated once. log1p keeps its precision when x is close to 0.
    const double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) + b * std::log1p(-x)) / a;
    constexpr double tiny = 1e-300;
    // The first pass, with numerator 1, gives d = 1, c = 2 and f = 2. The leading 1 is thus part
    // of f and is subtracted again in the return line.
    double f = 1.0, c = 1.0, d = 0.0;
    for (int i = 0; i <= 400; ++i) {
        const int m = i / 2;
        double numerator;
        if (i == 0)
            numerator = 1.0;
        else if (i % 2 == 0)
            numerator = (m * (b - m) * x) / ((a + 2.0 * m - 1.0) * (a + 2.0 * m));
        else
            numerator = -((a + m) * (a + b + m) * x) / ((a + 2.0 * m) * (a + 2.0 * m + 1.0));
        d = 1.0 + numerator * d;
        // A denominator of nearly zero is replaced by a tiny number, so the reciprocal stays
        // finite and the next term can correct it. The same holds for c, which is divided by in
        // the next pass.
        if (std::abs(d) < tiny) d = tiny;
        d = 1.0 / d;
        c = 1.0 + numerator / c;
        if (std::abs(c) < tiny) c = tiny;
        const double step = c * d;
        f *= step;
        // The product has settled once a term changes it by less than about 1e-14 of itself;
        // otherwise the loop ends after 401 terms.
        if (std::abs(1.0 - step) < 1e-14) break;
    }
    return front * (f - 1.0);
}

// P(T > t) for t ≥ 0.
double tUpperTail(double t, double df) { return 0.5 * incompleteBeta(df / 2.0, 0.5, df / (df + t * t)); }

}  // namespace

// Finds t with P(T <= t) = p by bisection on the upper tail. It needs p of at least 0.5, as the
// search starts at 0 and does not look at negative t. For p = 0.975 and df = 1, hi doubles from 1
// to 16, and halving then closes in on 12.706.
double tQuantile(double p, double df) {
    const double tail = 1.0 - p;
    double lo = 0.0, hi = 1.0;
    while (tUpperTail(hi, df) > tail && hi < 1e12) hi *= 2.0;
    // The tolerance is relative for large t and absolute below 1. The limit on passes guarantees
    // an end even if rounding keeps the interval from shrinking further.
    for (int i = 0; i < 200 && hi - lo > 1e-10 * std::max(1.0, hi); ++i) {
        // The tail shrinks as t grows, so a tail that is still too large means the answer lies
        // above mid.
        const double mid = 0.5 * (lo + hi);
        (tUpperTail(mid, df) > tail ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// The factor for a two-sided 95 % interval, leaving 2.5 % on each side; about 2.228 for df = 10.
double t975(double df) { return tQuantile(0.975, df); }

// Tests each bench against the other benches taken together. The result has the same length and
// order as the input, with an empty entry where either side has fewer than two values and so no
// variance.
std::vector<std::optional<BenchComparison>> compareBenches(const std::vector<RunSums>& benches, double limit,
                                                           const BenchComparisonRule& rule) {
    RunSums all;
    for (const RunSums& b : benches) all = besides(all, b);
    std::vector<std::optional<BenchComparison>> out(benches.size());
    std::vector<RunSums> others(benches.size());
    std::size_t compared = 0;
    for (std::size_t i = 0; i < benches.size(); ++i) {
        // The others are merged afresh for each bench, because a minimum or maximum cannot be
        // taken back out of a finished total.
        for (std::size_t j = 0; j < benches.size(); ++j)
            if (j != i) others[i] = besides(others[i], benches[j]);
        // The number of tests must be known before the first one is made, as it sets their
        // strictness; hence two separate loops.
        if (benches[i].count >= 2 && others[i].count >= 2) ++compared;
    }
    // Without a possible comparison the division by compared below would be by zero.
    if (compared == 0) return out;
    const double alpha = 1.0 - rule.confidence;
    // Bonferroni shares the allowed error among the tests: with a confidence of 0.95 and 5
    // benches, each is made at 0.01. More benches therefore mean wider intervals.
    const double each = rule.bonferroni ? alpha / static_cast<double>(compared) : alpha;
    // Without a usable limit the threshold is 0, so significance alone decides whether a bench
    // stands out.
    const double smallest = std::isfinite(limit) && limit > 0.0 ? rule.smallestOfLimit * limit : 0.0;
    for (std::size_t i = 0; i < benches.size(); ++i) {
        const RunSums& mine = benches[i];
        const RunSums& rest = others[i];
        if (mine.count < 2 || rest.count < 2) continue;
        // Welch: each side's own variance, Student's t with the Welch-Satterthwaite df.
        const double n1 = static_cast<double>(mine.count), n2 = static_cast<double>(rest.count);
        // squares is divided by n - 1 for the variance of the values, then by n for the variance
        // of their mean.
        const double v1 = mine.squares / (n1 - 1) / n1, v2 = rest.squares / (n2 - 1) / n2;
        const double se = std::sqrt(v1 + v2);
        // If both sides are constant, se is 0 and the formula would be 0 / 0, so the plain n1 + n2
        // - 2 is used. With equal variances and 10 values on each side, the formula gives 18 as
        // well.
        const double df = se > 0 ? (v1 + v2) * (v1 + v2) / (v1 * v1 / (n1 - 1) + v2 * v2 / (n2 - 1)) : n1 + n2 - 2;
        BenchComparison c;
        c.othersCount = rest.count;
        c.othersMean = rest.mean;
        c.difference = mine.mean - rest.mean;
        // The interval is two-sided, so half of the error goes to each end: 0.01 asks for the
        // 0.995 quantile.
        const double half = tQuantile(1.0 - each / 2.0, df) * se;
        c.low = c.difference - half;
        c.high = c.difference + half;
        c.smallest = smallest;
        // Significant means that the interval leaves out zero. Very many values make even a
        // trivial difference significant, so standing out also needs the minimum size: a
        // difference of 0.02 against a smallest of 0.05 does not count.
        c.significant = c.low > 0.0 || c.high < 0.0;
        c.standsOut = c.significant && std::abs(c.difference) >= smallest;
        out[i] = c;
    }
    return out;
}

// Without a mode it returns just the list of groups to choose from; with one it adds the figures
// across benches, those per bench and the comparison. Both ends of the day range are included.
Json capabilityDocument(Database& db, std::int64_t fromDay, std::int64_t toDay, const std::string& mode,
                        const std::string& limitText) {
    const std::string from = dayText(fromDay), to = dayText(toDay);
    Json doc;
    doc["version"] = 1;
    doc["from"] = from;
    doc["to"] = to;
    Json groups = Json::array();
    for (const auto& r : db.query("SELECT mode, limit_text, sum(unit_results) FROM group_day WHERE day BETWEEN $1::date AND $2::date "
                                  "GROUP BY mode, limit_text ORDER BY sum(unit_results) DESC, mode, limit_text LIMIT 200",
                                  {from, to}))
        groups.push_back({{"mode", *r[0]}, {"limit_text", *r[1]}, {"unit_results", toInt(r[2])}});
    doc["groups"] = std::move(groups);
    doc["group"] = nullptr;
    if (mode.empty()) return doc;
    const double limit = limitNumber(limitText);
    doc["group"] = {{"mode", mode}, {"limit_text", limitText}, {"limit", limit}};

    // A bench's days in order make its run; the benches side by side make the whole.
    const Rows rows = db.query(
        "SELECT g.bench, b.name, g.unit_results, g.mean, g.squares, g.moving_ranges, g.moving_range_sum, g.first_value, "
        "g.last_value, g.min_value, g.max_value FROM group_day g JOIN benches b ON b.id = g.bench "
        "WHERE g.mode = $1 AND g.limit_text = $2 AND g.day BETWEEN $3::date AND $4::date ORDER BY g.bench, g.day",
        {mode, limitText, from, to});
    std::vector<std::string> benchIds, names;
    std::vector<RunSums> perBench;
    for (const auto& r : rows) {
        // Rebuilds the sums stored for one day, so a long range is evaluated without reading the
        // single measurements.
        RunSums day;
        day.count = static_cast<std::size_t>(toInt(r[2]));
        day.mean = toDouble(r[3]);
        day.squares = toDouble(r[4]);
        day.movingRanges = static_cast<std::size_t>(toInt(r[5]));
        day.movingRangeSum = toDouble(r[6]);
        day.first = toDouble(r[7]);
        day.last = toDouble(r[8]);
        day.min = toDouble(r[9]);
        day.max = toDouble(r[10]);
        // Rows are sorted by bench, so a changed id starts a new one. The ids, names and sums grow
        // together and share their index, which the output loop depends on.
        if (benchIds.empty() || benchIds.back() != *r[0]) {
            benchIds.push_back(*r[0]);
            names.push_back(*r[1]);
            perBench.emplace_back();
        }
        // followedBy takes the earlier run first, so the ORDER BY on the day is essential. The new
        // entry starts out with no values.
        perBench.back() = followedBy(perBench.back(), day);
    }
    RunSums all;
    for (const RunSums& b : perBench) all = besides(all, b);
    Json across = capabilityJson(all, limit);
    // The chart draws the latest unit results only: a month of a factory is a million
    // points, more than a page can hold or an eye can read; its limits are from all.
    constexpr int kChartPoints = 2000;
    std::vector<double> latest;
    // Sorting newest first lets LIMIT keep the latest points; the reversal afterwards puts them
    // back in time order for the chart.
    for (const auto& r : db.query("SELECT last_value FROM unit_day WHERE mode = $1 AND limit_text = $2 "
                                  "AND day BETWEEN $3::date AND $4::date "
                                  "ORDER BY last_utc_ms DESC, last_session DESC, last_seq DESC LIMIT " +
                                      std::to_string(kChartPoints),
                                  {mode, limitText, from, to}))
        latest.push_back(toDouble(r[0]));
    std::reverse(latest.begin(), latest.end());
    // Must be computed before latest is moved away. With 5000 results and 2000 points it is 3000.
    // The counts are unsigned and come from separate queries, so the test prevents a wrap to a
    // huge number if more points than results are found.
    across["values_skipped"] = all.count > latest.size() ? all.count - latest.size() : 0;
    across["values"] = std::move(latest);
    doc["across"] = std::move(across);

    const BenchComparisonRule rule;
    const auto comparisons = compareBenches(perBench, limit, rule);
    // Sends the rule along with the outcome, so a reader can tell how strict the tests were and
    // how many were made.
    doc["comparison"] = {{"confidence", rule.confidence},
                         {"bonferroni", rule.bonferroni},
                         {"benches_compared", std::count_if(comparisons.begin(), comparisons.end(),
                                                            [](const auto& c) { return c.has_value(); })},
                         {"smallest_difference", std::isfinite(limit) && limit > 0.0 ? rule.smallestOfLimit * limit : 0.0}};
    Json benchesJson = Json::array();
    for (std::size_t i = 0; i < perBench.size(); ++i) {
        Json j = capabilityJson(perBench[i], limit);
        j["bench"] = benchIds[i];
        j["name"] = names[i];
        // Stays null when the bench had no comparison, which is different from a comparison that
        // found no significant difference.
        Json cmp = nullptr;
        if (const auto& c = comparisons[i])
            cmp = {{"others_n", c->othersCount},
                   {"others_mean", c->othersMean},
                   {"difference", c->difference},
                   {"low", c->low},
                   {"high", c->high},
                   {"significant", c->significant},
                   {"stands_out", c->standsOut}};
        j["versus_others"] = cmp;
        benchesJson.push_back(std::move(j));
    }
    doc["benches"] = std::move(benchesJson);
    return doc;
}

}  // namespace clocktest::factory
