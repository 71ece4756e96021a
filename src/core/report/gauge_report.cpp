// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/report/gauge_report.h"
#include "core/text/number_text.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "core/record/record_sql.h"
#include "core/sql/sqlite_db.h"
#include "core/text/number_text.h"

namespace clocktest {

namespace {

// Every selected reading, in the order recorded. False with *error on a failed read.
bool readAll(const std::filesystem::path& database, const ExportSelection& sel, std::vector<StudyReading>& out,
             std::string* error) {
    // The session id is an output of openRecordForReading and is bound into the query below, so
    // the open has to come before bindSelection.
    std::int64_t session = 0;
    const sql::Database db(openRecordForReading(database, sel, &session, error));
    if (!db) return false;
    // The loop below reads columns by position, so a change to this list must be matched in the
    // indices there. The ORDER BY carries weight too: the R&R stretches need consecutive readings,
    // and both studies take the last row as the latest.
    const std::string sql =
        "SELECT session, seq, utc_ms, utc_offset_min, channel, sign_byte, count, mode, limit_text, "
        "coalesce(unit_serial, ''), text FROM readings WHERE " +
        record_sql::selectionWhere(sel) + " ORDER BY session, seq";
    sql::Statement s(db.get(), sql);
    if (s.rc() != SQLITE_OK) {
        *error = database.string() + ": " + db.error();
        return false;
    }
    record_sql::bindSelection(s, sel, session);
    int rc = SQLITE_OK;
    while ((rc = s.step()) == SQLITE_ROW) {
        const auto mode = modeFromCaption(s.text(7));
        if (!mode) continue;  // a mode this program never writes: not a reading it can value
        StudyReading r;
        r.session = s.int64(0);
        r.seq = s.int64(1);
        r.time = {s.int64(2), s.integer(3)};
        r.channel = s.integer(4);
        r.mode = *mode;
        r.limitText = s.text(8);
        r.serial = s.text(9);
        r.text = s.text(10);
        // Valued from the stored sign byte and count, not parsed back from the text, which is kept
        // just for showing.
        r.value = fullResolutionValue(static_cast<std::uint8_t>(s.integer(5)), static_cast<std::uint16_t>(s.integer(6)),
                                      *mode);
        out.push_back(std::move(r));
    }
    // The loop also ends on a read error, and then out holds part of the selection. Both callers
    // return at once on false, so a partial set never reaches a study.
    if (rc != SQLITE_DONE) {
        *error = database.string() + ": " + db.error();
        return false;
    }
    return true;
}

// The set gives sorted text without duplicates: {"3", "1"} becomes "1, 3".
std::string joined(const std::set<std::string>& items) {
    std::string out;
    for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
    return out;
}

// T from the readings' one limit text, or the reason there is none.
std::optional<double> toleranceFromLimits(const std::set<std::string>& limits, std::string* why) {
    // One limit text is needed because T is a single width. Two texts that mean the same number
    // still count as two, and both are named in the message.
    if (limits.size() != 1) {
        *why = "the readings were judged against " + std::to_string(limits.size()) + " limits (" + joined(limits) +
               "); give the tolerance width with --tolerance";
        return std::nullopt;
    }
    const double limit = limitNumber(*limits.begin());
    // Written as !(limit > 0.0) next to the finite test, so zero, negative, infinite and NaN
    // limits all end here instead of reaching a division by T.
    if (!std::isfinite(limit) || !(limit > 0.0)) {
        *why = "the limit '" + *limits.begin() + "' gives no tolerance; give the tolerance width with --tolerance";
        return std::nullopt;
    }
    // The limit is the half-width of a band around zero: a limit of 0.5 allows -0.5 to +0.5, so T
    // is 1.0.
    return 2.0 * limit;
}

// Writes one name,value row. A missing or non-finite figure keeps its row with nothing after the
// comma, so the rows stay in the same places whatever could be computed.
void figure(std::string& out, std::string_view name, std::optional<double> v) {
    out += name;
    out += ',';
    if (v && std::isfinite(*v)) appendNumber(out, *v);
    out += "\r\n";
}

}  // namespace

// Narrows the selection to one serial, one channel and one mode, then hands the values to
// type1Study. Each early return leaves ok false with the reason in error; ok is set last, once the
// study is in place.
Type1Report buildType1Report(const std::filesystem::path& database, const ExportSelection& selection,
                             const std::string& serial, const ReferenceRegistry& registry,
                             std::optional<double> tolerance) {
    Type1Report r;
    r.selection = selection;
    r.serial = serial;
    // Looked up before the database is opened: without a reference there is no deviation to
    // measure the bias from.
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
        // Compared with the serial as the registry holds it, not with the argument as it was
        // passed in.
        if (x.serial != ref->serial) continue;
        channels.insert(std::to_string(x.channel));
        modes.insert(std::string(modeCaption(x.mode)));
        limits.insert(x.limitText);
        // The move comes last because it empties x's strings; the sets above must have taken their
        // copies by then.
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
    // Values of different modes are in different units, so they cannot share one mean, and
    // deviationIn() below takes a single mode.
    if (modes.size() > 1) {
        r.error = serial + " was read in more than one mode (" + joined(modes) + "); choose a range in one mode";
        return r;
    }
    r.channel = r.readings.front().channel;
    r.mode = r.readings.front().mode;
    if (!tolerance) {
        // Runs after the checks above, so a complaint about limits concerns readings that could
        // otherwise be studied. On failure the reason goes straight into r.error.
        tolerance = toleranceFromLimits(limits, &r.error);
        if (!tolerance) return r;
        r.limitText = *limits.begin();
    }
    std::vector<double> values;
    for (const StudyReading& x : r.readings) values.push_back(x.value);
    r.study = type1Study(values, ref->deviationIn(r.mode), *tolerance);
    // The due date is judged at the time and UTC offset of the last reading, not at the time of
    // the report, so an old selection gives the same answer whenever it is run.
    r.referenceOverdue = ref->overdue(r.readings.back().time.utcMs, r.readings.back().time.utcOffsetMin);
    r.ok = true;
    return r;
}

// Works in three steps: cut the readings into stretches, keep those of the wanted units, then
// number them as trials for grrStudy. The stretches hold pointers into all, so that vector must
// not change once the first step has begun.
GrrReport buildGrrReport(const std::filesystem::path& database, const ExportSelection& selection,
                         const std::vector<std::string>& serials, const ReferenceRegistry& registry,
                         std::optional<double> tolerance) {
    GrrReport r;
    r.selection = selection;
    std::vector<StudyReading> all;
    if (!readAll(database, selection, all, &r.error)) return r;

    // Stretches of one serial on one channel within one session; each ends at its last reading.
    std::vector<const StudyReading*> lasts;
    // counts, firsts and lasts run in parallel, one entry per stretch, and open holds an index
    // into them. They must grow together.
    std::vector<std::size_t> counts;
    std::vector<WallTime> firsts;
    std::map<std::pair<std::int64_t, int>, std::size_t> open;  // (session, channel) → stretch
    for (const StudyReading& x : all) {
        const auto key = std::pair{x.session, x.channel};
        const auto it = open.find(key);
        // Serials A, A, B, none, A on one channel give three stretches: A with 2 readings, B with
        // 1, A with 1. Readings of other channels in between do not break a stretch, since each
        // channel has its own key.
        if (it != open.end() && lasts[it->second]->serial == x.serial) {
            lasts[it->second] = &x;
            ++counts[it->second];
            continue;
        }
        // Closed before the empty serial is skipped, so a reading without a serial ends the
        // stretch even though it starts none.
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
        // References are left out just when no units were named; a reference listed in serials is
        // studied like any other unit.
        if (chosen.empty() && registry.find(serial)) {
            skipped.insert(serial);
            continue;
        }
        if (!chosen.empty() && !chosen.count(serial)) continue;
        kept.push_back(i);
        // Mode and limit come from the last reading of the stretch, the one that gives the trial
        // its value. Earlier readings in the stretch are not checked.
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
        // The size is taken before the insertion, so the first unit gets 0, the next 1; a serial
        // seen again keeps its number.
        unitOrder.try_emplace(last.serial, unitOrder.size());
        const int trial = ++placements[{last.serial, last.channel}];
        r.trials.push_back({last.serial, last.channel, trial, counts[i], firsts[i], last.time, last.value});
        trials.push_back({last.serial, last.channel, last.value, last.time.utcMs, last.time.utcOffsetMin});
    }
    // Sorts just the rows for display. The trials given to grrStudy stay in the order their
    // stretches began.
    std::stable_sort(r.trials.begin(), r.trials.end(), [&](const GrrTrialRow& a, const GrrTrialRow& b) {
        return std::tuple(unitOrder[a.serial], a.channel, a.trial) < std::tuple(unitOrder[b.serial], b.channel, b.trial);
    });
    // The 0.0 is passed only when no trial was kept and no tolerance was given; otherwise T is
    // known by now. Such a report still ends with ok true, its trial list empty.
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
    // The leading line break makes the empty line that parts the figures from the data.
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
    // Turns the figures into empty values when the study was not computed, so their initial
    // numbers are not taken for results.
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
        // Taken from the report, since buildGrrReport refuses trials in more than one mode.
        out += modeCaption(r.mode);
        out += ',';
        appendNumber(out, t.value);
        out += "\r\n";
    }
    return out;
}

}  // namespace clocktest
