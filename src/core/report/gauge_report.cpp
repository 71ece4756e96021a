// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/report/gauge_report.h"
#include "core/text/number_text.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <tuple>

namespace clocktest {

namespace {

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtFinalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

std::string columnText(sqlite3_stmt* s, int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

std::optional<MeasureMode> modeFromCaption(std::string_view caption) {
    for (const MeasureMode m : kAllModes)
        if (caption == modeCaption(m)) return m;
    return std::nullopt;
}

// Every selected reading, in the order recorded. False with *error on a failed read.
bool readAll(const std::filesystem::path& database, const ExportSelection& sel, std::vector<StudyReading>& out,
             std::string* error) {
    std::int64_t session = 0;
    std::unique_ptr<sqlite3, DbCloser> db(openRecordForReading(database, sel, &session, error));
    if (!db) return false;
    const std::string where = sel.kind == ExportSelection::Kind::TimeRange
                                  ? "utc_ms BETWEEN ?1 AND ?2 AND (?3 = 0 OR channel = ?3)"
                                  : "session = ?1 AND (?3 = 0 OR channel = ?3)";
    const std::string sql =
        "SELECT session, seq, utc_ms, utc_offset_min, channel, sign_byte, count, mode, limit_text, "
        "coalesce(unit_serial, ''), text FROM readings WHERE " +
        where + " ORDER BY session, seq";
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        *error = database.string() + ": " + sqlite3_errmsg(db.get());
        return false;
    }
    std::unique_ptr<sqlite3_stmt, StmtFinalizer> stmt(raw);
    if (sel.kind == ExportSelection::Kind::TimeRange) {
        sqlite3_bind_int64(raw, 1, sel.fromUtcMs);
        sqlite3_bind_int64(raw, 2, sel.toUtcMs);
    } else {
        sqlite3_bind_int64(raw, 1, session);
    }
    sqlite3_bind_int(raw, 3, sel.channel);
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        const auto mode = modeFromCaption(columnText(raw, 7));
        if (!mode) continue;  // a mode this program never writes: not a reading it can value
        StudyReading r;
        r.session = sqlite3_column_int64(raw, 0);
        r.seq = sqlite3_column_int64(raw, 1);
        r.time = {sqlite3_column_int64(raw, 2), sqlite3_column_int(raw, 3)};
        r.channel = sqlite3_column_int(raw, 4);
        r.mode = *mode;
        r.limitText = columnText(raw, 8);
        r.serial = columnText(raw, 9);
        r.text = columnText(raw, 10);
        r.value = fullResolutionValue(static_cast<std::uint8_t>(sqlite3_column_int(raw, 5)),
                                      static_cast<std::uint16_t>(sqlite3_column_int(raw, 6)), *mode);
        out.push_back(std::move(r));
    }
    if (rc != SQLITE_DONE) {
        *error = database.string() + ": " + sqlite3_errmsg(db.get());
        return false;
    }
    return true;
}

std::string joined(const std::set<std::string>& items) {
    std::string out;
    for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
    return out;
}

// T from the readings' one limit text, or the reason there is none.
std::optional<double> toleranceFromLimits(const std::set<std::string>& limits, std::string* why) {
    if (limits.size() != 1) {
        *why = "the readings were judged against " + std::to_string(limits.size()) + " limits (" + joined(limits) +
               "); give the tolerance width with --tolerance";
        return std::nullopt;
    }
    const double limit = limitNumber(*limits.begin());
    if (!std::isfinite(limit) || !(limit > 0.0)) {
        *why = "the limit '" + *limits.begin() + "' gives no tolerance; give the tolerance width with --tolerance";
        return std::nullopt;
    }
    return 2.0 * limit;
}

void appendNumber(std::string& out, double v) {
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

void figure(std::string& out, std::string_view name, std::optional<double> v) {
    out += name;
    out += ',';
    if (v && std::isfinite(*v)) appendNumber(out, *v);
    out += "\r\n";
}

}  // namespace

Type1Report buildType1Report(const std::filesystem::path& database, const ExportSelection& selection,
                             const std::string& serial, const ReferenceRegistry& registry,
                             std::optional<double> tolerance) {
    Type1Report r;
    r.selection = selection;
    r.serial = serial;
    const ReferenceClock* ref = registry.find(serial);
    if (!ref) {
        r.error = "'" + serial + "' is not a registered reference clock (" + std::string(kReferenceFileName) + ")";
        return r;
    }
    r.reference = *ref;
    std::vector<StudyReading> all;
    if (!readAll(database, selection, all, &r.error)) return r;
    std::set<std::string> channels, modes, limits;
    for (StudyReading& x : all) {
        if (x.serial != ref->serial) continue;
        channels.insert(std::to_string(x.channel));
        modes.insert(std::string(modeCaption(x.mode)));
        limits.insert(x.limitText);
        r.readings.push_back(std::move(x));
    }
    if (r.readings.empty()) {
        r.error = "no readings of " + serial + " in the selection";
        return r;
    }
    if (channels.size() > 1) {
        r.error = serial + " was read on channels " + joined(channels) + "; choose one with --channel";
        return r;
    }
    if (modes.size() > 1) {
        r.error = serial + " was read in more than one mode (" + joined(modes) + "); choose a range in one mode";
        return r;
    }
    r.channel = r.readings.front().channel;
    r.mode = r.readings.front().mode;
    if (!tolerance) {
        tolerance = toleranceFromLimits(limits, &r.error);
        if (!tolerance) return r;
        r.limitText = *limits.begin();
    }
    std::vector<double> values;
    for (const StudyReading& x : r.readings) values.push_back(x.value);
    r.study = type1Study(values, ref->deviationIn(r.mode), *tolerance);
    r.referenceOverdue = ref->overdue(r.readings.back().time.utcMs, r.readings.back().time.utcOffsetMin);
    r.ok = true;
    return r;
}

GrrReport buildGrrReport(const std::filesystem::path& database, const ExportSelection& selection,
                         const std::vector<std::string>& serials, const ReferenceRegistry& registry,
                         std::optional<double> tolerance) {
    GrrReport r;
    r.selection = selection;
    std::vector<StudyReading> all;
    if (!readAll(database, selection, all, &r.error)) return r;

    // Stretches of one serial on one channel within one session; each ends at its last reading.
    std::vector<const StudyReading*> lasts;
    std::vector<std::size_t> counts;
    std::vector<WallTime> firsts;
    std::map<std::pair<std::int64_t, int>, std::size_t> open;  // (session, channel) → stretch
    for (const StudyReading& x : all) {
        const auto key = std::pair{x.session, x.channel};
        const auto it = open.find(key);
        if (it != open.end() && lasts[it->second]->serial == x.serial) {
            lasts[it->second] = &x;
            ++counts[it->second];
            continue;
        }
        if (it != open.end()) open.erase(it);
        if (x.serial.empty()) continue;
        open[key] = lasts.size();
        lasts.push_back(&x);
        counts.push_back(1);
        firsts.push_back(x.time);
    }

    const std::set<std::string> chosen(serials.begin(), serials.end());
    std::set<std::string> skipped, modes, limits;
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < lasts.size(); ++i) {
        const std::string& serial = lasts[i]->serial;
        if (chosen.empty() && registry.find(serial)) {
            skipped.insert(serial);
            continue;
        }
        if (!chosen.empty() && !chosen.count(serial)) continue;
        kept.push_back(i);
        modes.insert(std::string(modeCaption(lasts[i]->mode)));
        limits.insert(lasts[i]->limitText);
    }
    r.skippedReferences.assign(skipped.begin(), skipped.end());
    if (modes.size() > 1) {
        r.error = "the trials were read in more than one mode (" + joined(modes) + "); choose a range in one mode";
        return r;
    }
    if (!kept.empty()) r.mode = lasts[kept.front()]->mode;
    if (!tolerance && !kept.empty()) {
        tolerance = toleranceFromLimits(limits, &r.error);
        if (!tolerance) return r;
        r.limitText = *limits.begin();
    }

    std::vector<GrrTrial> trials;
    std::map<std::pair<std::string, int>, int> placements;
    std::map<std::string, std::size_t> unitOrder;
    for (const std::size_t i : kept) {
        const StudyReading& last = *lasts[i];
        unitOrder.try_emplace(last.serial, unitOrder.size());
        const int trial = ++placements[{last.serial, last.channel}];
        r.trials.push_back({last.serial, last.channel, trial, counts[i], firsts[i], last.time, last.value});
        trials.push_back({last.serial, last.channel, last.value, last.time.utcMs, last.time.utcOffsetMin});
    }
    std::stable_sort(r.trials.begin(), r.trials.end(), [&](const GrrTrialRow& a, const GrrTrialRow& b) {
        return std::tuple(unitOrder[a.serial], a.channel, a.trial) < std::tuple(unitOrder[b.serial], b.channel, b.trial);
    });
    r.study = grrStudy(trials, tolerance.value_or(0.0));
    r.ok = true;
    return r;
}

std::string type1Csv(const Type1Report& r) {
    const Type1Study& s = r.study;
    std::string out = "\xEF\xBB\xBF" "name,value\r\n";
    figure(out, "n", static_cast<double>(s.n));
    figure(out, "mean", s.mean);
    figure(out, "s", s.s);
    figure(out, "bias", s.bias);
    figure(out, "cg", s.cg);
    figure(out, "cgk", s.cgk);
    out += "\r\nsession,seq,local_time,channel,unit_serial,mode,text,value\r\n";
    for (const StudyReading& x : r.readings) {
        out += std::to_string(x.session) + ',' + std::to_string(x.seq) + ',' +
               isoLocalTime(x.time.utcMs, x.time.utcOffsetMin) + ',' + std::to_string(x.channel) + ',';
        appendCsvField(out, x.serial);
        out += ',';
        out += modeCaption(x.mode);
        out += ',';
        appendCsvField(out, x.text, CsvColumn::Number);
        out += ',';
        appendNumber(out, x.value);
        out += "\r\n";
    }
    return out;
}

std::string grrCsv(const GrrReport& r) {
    const GrrStudy& s = r.study;
    const auto some = [&](double v) { return s.computed ? std::optional<double>(v) : std::nullopt; };
    std::string out = "\xEF\xBB\xBF" "name,value\r\n";
    figure(out, "ev", some(s.ev));
    figure(out, "av", some(s.av));
    figure(out, "interaction", some(s.interaction));
    figure(out, "grr", some(s.grr));
    figure(out, "pv", some(s.pv));
    figure(out, "tv", some(s.tv));
    figure(out, "pct_grr_tv", s.pctGrrTv);
    figure(out, "pct_grr_tol", s.pctGrrTol);
    figure(out, "ndc", s.ndc);
    figure(out, "interaction_pooled", some(s.anova.pooled ? 1.0 : 0.0));
    out += "\r\nunit_serial,channel,trial,readings,first_local_time,last_local_time,mode,value\r\n";
    for (const GrrTrialRow& t : r.trials) {
        appendCsvField(out, t.serial);
        out += ',' + std::to_string(t.channel) + ',' + std::to_string(t.trial) + ',' + std::to_string(t.readings) +
               ',' + isoLocalTime(t.first.utcMs, t.first.utcOffsetMin) + ',' +
               isoLocalTime(t.last.utcMs, t.last.utcOffsetMin) + ',';
        out += modeCaption(r.mode);
        out += ',';
        appendNumber(out, t.value);
        out += "\r\n";
    }
    return out;
}

}  // namespace clocktest
