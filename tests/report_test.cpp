// SPDX-License-Identifier: GPL-3.0-or-later
// Process capability, serial-number checks, unit results and the shift report, against
// figures worked by hand and against the record written by the store.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>

#include "core/display/channel_stats.h"
#include "core/record/record_listener.h"
#include "core/record/record_store.h"
#include "core/report/shift_report.h"
#include "core/stats/capability.h"
#include "core/units/serial_pattern.h"
#include "core/units/unit_book.h"
#include "support/record_support.h"

using namespace clocktest;
using namespace record_test;

namespace {

constexpr std::int64_t kT0 = 1797159845123;  // 2026-12-13T11:04:05.123Z, 19:04:05.123 at +08:00

void expectNear(std::optional<double> actual, std::optional<double> expected, const char* what) {
    ASSERT_EQ(actual.has_value(), expected.has_value()) << what;
    if (expected) {
        EXPECT_NEAR(*actual, *expected, 5e-6) << what;
    }
}

// ---- capability against tables worked by hand ----

struct HandTable {
    const char* name;
    std::vector<double> values;
    double limit;
    double mean;
    std::optional<double> sd, meanMovingRange, cp, cpk, pp, ppk;
    std::optional<ControlLimits> chart;
};

// Worked on paper: sd from the squared deviations over n - 1, MR̄ over n - 1 ranges,
// sigma within = MR̄ / 1.128, Cp = 2L / 6σ, Cpk = (distance to the nearer limit) / 3σ.
const HandTable kHandTables[] = {
    // 1 3 2 5 4 in ±6: squares 4+0+1+4+1 = 10, var 2.5; ranges 2 1 3 1, MR̄ 1.75, σw 1.551418.
    {"centred", {1, 3, 2, 5, 4}, 6, 3, 1.5811388, 1.75, 12 / (6 * 1.75 / 1.128), 3 / (3 * 1.75 / 1.128),
     12 / (6 * 1.5811388), 3 / (3 * 1.5811388), ControlLimits{3, 3 - 4.655, 3 + 4.655, 1.75, 5.71725}},
    // -1.0 -1.2 -0.8 -1.0 in ±1.5: squares 0.08, var 0.026667; ranges .2 .4 .2, MR̄ 0.266667;
    // the lower limit is the nearer one, 0.5 away.
    {"near the lower limit", {-1.0, -1.2, -0.8, -1.0}, 1.5, -1.0, 0.16329932, 0.26666667, 2.1150000, 0.70500000,
     3.0618622, 1.0206207, ControlLimits{-1.0, -1.7093333, -0.29066667, 0.26666667, 0.87120000}},
    // No spread: the indices would be infinite and are left empty; the chart collapses.
    {"no spread", {0.3, 0.3, 0.3}, 1.7, 0.3, 0.0, 0.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
     ControlLimits{0.3, 0.3, 0.3, 0.0, 0.0}},
    // One reading in a hundred differs by a tenth: a spread near zero gives large but finite
    // indices. Ranges: 0.1 twice in 99, MR̄ 0.2/99; sd² = (0.1²·99/100) / 99 = 0.0001.
    {"spread near zero", [] {
         std::vector<double> v(100, 0.0);
         v[50] = 0.1;
         return v;
     }(),
     1.7, 0.001, 0.01, 0.2 / 99, 3.4 / (6 * (0.2 / 99) / 1.128), 1.699 / (3 * (0.2 / 99) / 1.128), 3.4 / 0.06,
     1.699 / 0.03, ControlLimits{0.001, 0.001 - 2.66 * 0.2 / 99, 0.001 + 2.66 * 0.2 / 99, 0.2 / 99, 3.267 * 0.2 / 99}},
    // A single reading: a mean, but no spread, no indices and no chart.
    {"single reading", {0.4}, 1.7, 0.4, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
     std::nullopt, std::nullopt},
    // A negative limit is no band: the spread is there, the indices are not.
    {"negative limit", {1, 3, 2, 5, 4}, -6, 3, 1.5811388, 1.75, std::nullopt, std::nullopt, std::nullopt,
     std::nullopt, ControlLimits{3, 3 - 4.655, 3 + 4.655, 1.75, 5.71725}},
};

class CapabilityByHand : public ::testing::TestWithParam<HandTable> {};

TEST_P(CapabilityByHand, MatchesThePaper) {
    const HandTable& t = GetParam();
    const Capability c = capability(t.values, t.limit);
    EXPECT_EQ(c.count, t.values.size());
    EXPECT_NEAR(c.mean, t.mean, 1e-9);
    expectNear(c.standardDeviation, t.sd, "sd");
    expectNear(c.meanMovingRange, t.meanMovingRange, "MR̄");
    expectNear(c.cp, t.cp, "Cp");
    expectNear(c.cpk, t.cpk, "Cpk");
    expectNear(c.pp, t.pp, "Pp");
    expectNear(c.ppk, t.ppk, "Ppk");
    const auto chart = individualsChart(t.values);
    ASSERT_EQ(chart.has_value(), t.chart.has_value());
    if (t.chart) {
        EXPECT_NEAR(chart->centre, t.chart->centre, 1e-6);
        EXPECT_NEAR(chart->lower, t.chart->lower, 1e-6);
        EXPECT_NEAR(chart->upper, t.chart->upper, 1e-6);
        EXPECT_NEAR(chart->movingRangeCentre, t.chart->movingRangeCentre, 1e-6);
        EXPECT_NEAR(chart->movingRangeUpper, t.chart->movingRangeUpper, 1e-6);
    }
}

std::string caseName(const char* text) {
    std::string name = text;
    for (char& ch : name)
        if (ch == ' ') ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Tables, CapabilityByHand, ::testing::ValuesIn(kHandTables),
                         [](const ::testing::TestParamInfo<HandTable>& p) { return caseName(p.param.name); });

TEST(Capability, AnEmptyRangeHasNoFigures) {
    const Capability c = capability({}, 1.7);
    EXPECT_EQ(c.count, 0u);
    EXPECT_FALSE(c.standardDeviation || c.cp || c.cpk || c.pp || c.ppk);
    EXPECT_FALSE(individualsChart({}));
    EXPECT_TRUE(histogram({}, 1.7).counts.empty());
}

TEST(Capability, ReadingsFarFromZeroKeepTheirSmallSpread) {
    // A clock 3000 ppm off with a spread of a tenth: a one-pass sum of squares would lose it.
    std::vector<double> v;
    for (int i = 0; i < 1000; ++i) v.push_back(3000.0 + (i % 2 ? 0.1 : -0.1));
    const Capability c = capability(v, 3500);
    EXPECT_NEAR(c.mean, 3000.0, 1e-9);
    EXPECT_NEAR(*c.standardDeviation, 0.1 * std::sqrt(1000.0 / 999.0), 1e-9);
    EXPECT_NEAR(*c.meanMovingRange, 0.2, 1e-9);
}

// ---- histogram ----

struct HistogramCase {
    const char* name;
    std::vector<double> values;
    double limit;
    double lo, width;
    std::vector<std::size_t> counts;
};

const HistogramCase kHistograms[] = {
    // √5 → 3 bins, raised to the least of 5; the band ±6 widens the range: edges -6 -3.6 -1.2 1.2 3.6 6.
    {"band wider than readings", {1, 3, 2, 5, 4}, 6, -6, 2.4, {0, 0, 1, 2, 2}},
    // Readings on inner edges go to the bin above; the top edge belongs to the last bin.
    // (0.2 + 1) / 0.4 computes to 2.9999999999999996 and still counts in the fourth bin.
    {"readings on the edges", {-1, -0.6, -0.2, 0.2, 0.6, 1}, 1, -1, 0.4, {1, 1, 1, 1, 2}},
    // Readings beyond the limit widen the range past the band.
    {"readings past the band", {-3, 0, 2}, 1, -3, 1, {1, 0, 0, 1, 1}},
    // One reading and no band: a window one unit wide around it.
    {"one reading without a band", {7}, 0, 6.5, 0.2, {0, 0, 1, 0, 0}},
    // 36 readings: √36 = 6 bins.
    {"six bins for 36 readings", std::vector<double>(36, 0.0), 1.2, -1.2, 0.4, {0, 0, 0, 36, 0, 0}},
};

class HistogramByHand : public ::testing::TestWithParam<HistogramCase> {};

TEST_P(HistogramByHand, BinsAsDrawn) {
    const HistogramCase& t = GetParam();
    const Histogram h = histogram(t.values, t.limit);
    EXPECT_NEAR(h.lo, t.lo, 1e-12);
    EXPECT_NEAR(h.width, t.width, 1e-12);
    EXPECT_EQ(h.counts, t.counts);
}

INSTANTIATE_TEST_SUITE_P(Cases, HistogramByHand, ::testing::ValuesIn(kHistograms),
                         [](const ::testing::TestParamInfo<HistogramCase>& p) { return caseName(p.param.name); });

// ---- serial numbers ----

struct ScanCase {
    const char* pattern;  // nullptr: the default
    const char* scanned;
    bool accepted;
    const char* serial;
};

const ScanCase kScans[] = {
    {nullptr, "SN-2026-000187", true, "SN-2026-000187"},
    {nullptr, "  SN 7\t\r\n", true, "SN 7"},  // a scanner's prefix and suffix are no part of it
    {nullptr, "", true, ""},                   // an empty field clears the channel
    {nullptr, "   ", true, ""},
    {nullptr, "A\x01" "B", false, nullptr},  // a control code from a mis-set scanner
    {nullptr, "批次7", false, nullptr},       // not printable ASCII
    {"CK[0-9]{6}", "CK0047110", false, nullptr},  // seven digits
    {"CK[0-9]{6}", "CK047110", true, "CK047110"},
    {"CK[0-9]{6}", "xCK047110", false, nullptr},  // the whole serial must match
    {"批次[0-9]+", "批次7", true, "批次7"},
};

TEST(SerialPattern, AcceptsOnlyWhatThePatternAllows) {
    for (const ScanCase& c : kScans) {
        const SerialPattern p = c.pattern ? *SerialPattern::make(c.pattern) : SerialPattern();
        const auto check = p.check(c.scanned);
        EXPECT_EQ(check.accepted, c.accepted) << (c.pattern ? c.pattern : "default") << " / " << c.scanned;
        if (c.accepted && c.serial) {
            EXPECT_EQ(check.serial, c.serial);
        }
        if (!c.accepted) {
            EXPECT_NE(check.reason.find("没有采用"), std::string::npos) << check.reason;
        }
    }
    // 64 characters are the most the default takes.
    EXPECT_TRUE(SerialPattern().check(std::string(64, 'A')).accepted);
    EXPECT_FALSE(SerialPattern().check(std::string(65, 'A')).accepted);
    EXPECT_NE(SerialPattern().check("A\x01").reason.find("1 到 64 个可打印字符"), std::string::npos);
}

TEST(SerialPattern, AnUnusablePatternIsRefusedWithItsReason) {
    std::string why;
    EXPECT_FALSE(SerialPattern::make("CK[0-9", &why));
    EXPECT_NE(why.find("不是有效的正则表达式"), std::string::npos) << why;
    EXPECT_FALSE(SerialPattern::make("   ", &why));
    EXPECT_EQ(why, "格式是空的");
}

// ---- the shift report from the record ----

struct Row {
    std::int64_t at;
    int channel;
    const char* text;
    Verdict verdict;
    const char* limit;
    const char* serial;
    MeasureMode mode = MeasureMode::SecondsPerDay;
};

// A short shift: channel 1 holds unit A, then B; channel 2 holds C throughout; the limit
// changes from 1.7 to 2.0 half way; one PPM reading; one reading without a serial.
const Row kShift[] = {
    {0, 1, "+0.5", Verdict::Pass, "1.7", "A"},
    {1, 2, "-1.9", Verdict::Fail, "1.7", "C"},
    {2, 1, "+2.0", Verdict::Fail, "1.7", "A"},
    {3, 2, "-1.2", Verdict::Pass, "1.7", "C"},
    {4, 1, "+0.3", Verdict::Pass, "1.7", "B"},
    {5, 2, "+0.0", Verdict::Pass, "1.7", ""},
    {6, 1, "+1.9", Verdict::Pass, "2.0", "B"},
    {7, 2, "-2.5", Verdict::Fail, "2.0", "C"},
    {8, 3, "+12", Verdict::Pass, "20", "C", MeasureMode::Ppm},
};

fs::path writeShift(const TempDir& dir, std::int64_t* sessionOut = nullptr) {
    RecordStore store(dir.path());
    EXPECT_EQ(store.open(kT0).fault, RecordFault::None);
    store.startSession(session(kT0));
    if (sessionOut) *sessionOut = *store.sessionId();
    for (const Row& r : kShift) {
        RecordedReading rec = reading(kT0 + r.at * 1000, r.channel, r.text, r.verdict, r.mode, r.limit);
        rec.unitSerial = r.serial;
        store.append(rec);
    }
    store.commit();
    store.endSession(kT0 + 60000);
    return dir.path() / RecordStore::kFileName;
}

ExportSelection lastSession() {
    ExportSelection sel;
    sel.kind = ExportSelection::Kind::LastSession;
    return sel;
}

const ReportGroup* findGroup(const ShiftReport& r, MeasureMode mode, const std::string& limit) {
    for (const ReportGroup& g : r.groups)
        if (g.mode == mode && g.limitText == limit) return &g;
    return nullptr;
}

const UnitResult* findUnit(const ReportGroup& g, const std::string& serial) {
    for (const UnitResult& u : g.units)
        if (u.serial == serial) return &u;
    return nullptr;
}

TEST(ShiftReport, SplitsByModeAndLimitAndCountsPerChannelAndInTotal) {
    TempDir dir;
    std::int64_t sessionId = 0;
    const ShiftReport r = buildShiftReport(writeShift(dir, &sessionId), lastSession());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.session, sessionId);
    EXPECT_EQ(r.readings, 9u);
    EXPECT_EQ(r.host, "bench-7");
    ASSERT_EQ(r.groups.size(), 3u);  // S/D 1.7, S/D 2.0, PPM 20, in the order first seen
    EXPECT_EQ(r.groups[0].limitText, "1.7");
    EXPECT_EQ(r.groups[1].limitText, "2.0");
    EXPECT_EQ(r.groups[2].mode, MeasureMode::Ppm);

    const ReportGroup& g = r.groups[0];
    EXPECT_DOUBLE_EQ(g.limit, 1.7);  // the typed number, not the float the verdict compared
    ASSERT_EQ(g.channels.size(), 3u);  // channels 1 and 2, then the total
    EXPECT_EQ(g.channels[0].channel, 1);
    EXPECT_EQ(g.channels[0].values, (std::vector<double>{0.5, 2.0, 0.3}));
    EXPECT_EQ(g.channels[0].fail, 1u);
    EXPECT_EQ(g.channels[1].values, (std::vector<double>{-1.9, -1.2, 0.0}));
    const ReportChannel& total = g.total();
    EXPECT_EQ(total.channel, 0);
    // The total keeps the recorded order across channels.
    EXPECT_EQ(total.values, (std::vector<double>{0.5, -1.9, 2.0, -1.2, 0.3, 0.0}));
    EXPECT_EQ(total.readings, 6u);
    EXPECT_EQ(total.pass, 4u);
    EXPECT_EQ(total.fail, 2u);
    EXPECT_NEAR(*total.yield(), 4.0 / 6.0, 1e-12);
    // Mean -0.05; ranges 2.4 3.9 3.2 1.5 0.3, MR̄ 2.26.
    EXPECT_NEAR(total.capability.mean, -0.05, 1e-12);
    EXPECT_NEAR(*total.capability.meanMovingRange, 2.26, 1e-12);
    EXPECT_NEAR(*total.capability.cp, 3.4 / (6 * 2.26 / 1.128), 1e-9);
    EXPECT_NEAR(total.chart->upper, -0.05 + 2.66 * 2.26, 1e-9);
    std::size_t binned = 0;
    for (const std::size_t n : total.histogram.counts) binned += n;
    EXPECT_EQ(binned, 6u);
}

TEST(ShiftReport, UnitsNeverMixLimitsAndTakeTheVerdictOfTheirLastReading) {
    TempDir dir;
    const ShiftReport r = buildShiftReport(writeShift(dir), lastSession());
    ASSERT_TRUE(r.ok) << r.error;
    const ReportGroup* g17 = findGroup(r, MeasureMode::SecondsPerDay, "1.7");
    const ReportGroup* g20 = findGroup(r, MeasureMode::SecondsPerDay, "2.0");
    const ReportGroup* ppm = findGroup(r, MeasureMode::Ppm, "20");
    ASSERT_TRUE(g17 && g20 && ppm);
    // Under 1.7: A (fail then pass… last +2.0 failed), C, B; the reading without a serial is no unit.
    ASSERT_EQ(g17->units.size(), 3u);
    EXPECT_EQ(g17->units[0].serial, "A");
    EXPECT_EQ(g17->units[1].serial, "C");
    EXPECT_EQ(g17->units[2].serial, "B");
    const UnitResult& a = g17->units[0];
    EXPECT_EQ(a.readings, 2u);
    EXPECT_EQ(a.verdict, Verdict::Fail);
    EXPECT_EQ(a.first.utcMs, kT0);
    EXPECT_EQ(a.last.utcMs, kT0 + 2000);
    EXPECT_EQ(a.last.utcOffsetMin, 480);
    EXPECT_DOUBLE_EQ(a.min, 0.5);
    EXPECT_DOUBLE_EQ(a.max, 2.0);
    EXPECT_DOUBLE_EQ(a.mean, 1.25);
    const UnitResult& c = *findUnit(*g17, "C");
    EXPECT_EQ(c.verdict, Verdict::Pass);  // failed first, passed last
    EXPECT_EQ(c.fail, 1u);
    EXPECT_EQ(c.channels, std::vector<int>{2});
    // C under 2.0 and in PPM are other results of the same unit.
    EXPECT_EQ(findUnit(*g20, "C")->verdict, Verdict::Fail);
    EXPECT_EQ(findUnit(*g20, "C")->readings, 1u);
    EXPECT_EQ(findUnit(*ppm, "C")->channels, std::vector<int>{3});
}

TEST(ShiftReport, UnitsCsvHoldsOneRowPerUnitAndGroup) {
    TempDir dir;
    const fs::path db = writeShift(dir);
    const ExportResult res = exportUnitsCsv(db, lastSession(), (dir.path() / "units.csv").string());
    ASSERT_TRUE(res.ok) << res.error;
    EXPECT_EQ(res.readings, 6u);  // A C B under 1.7, B C under 2.0, C in PPM
    std::string text = readBytes(dir.path() / "units.csv");
    ASSERT_TRUE(text.starts_with("\xEF\xBB\xBF"));
    const auto rows = parseCsv(text.substr(3));
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"mode", "limit_text", "unit_serial", "channels", "readings", "pass",
                                                 "fail", "first_local_time", "last_local_time", "min", "max", "mean",
                                                 "verdict"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"S/D", "1.7", "A", "1", "2", "1", "1", "2026-12-13T19:04:05.123+08:00",
                                                 "2026-12-13T19:04:07.123+08:00", "0.5", "2", "1.25", "FAIL"}));
}

TEST(ShiftReport, AnEmptyRangeIsAReportWithoutGroups) {
    TempDir dir;
    const fs::path db = writeShift(dir);
    ExportSelection sel;
    sel.kind = ExportSelection::Kind::TimeRange;
    sel.fromUtcMs = kT0 + 3600000;
    sel.toUtcMs = kT0 + 7200000;
    const ShiftReport r = buildShiftReport(db, sel);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.readings, 0u);
    EXPECT_TRUE(r.groups.empty());
    EXPECT_FALSE(r.first);
    // A range that covers part of the shift takes just those readings.
    sel.fromUtcMs = kT0 + 6000;
    sel.toUtcMs = kT0 + 7000;
    const ShiftReport part = buildShiftReport(db, sel);
    ASSERT_EQ(part.groups.size(), 1u);
    EXPECT_EQ(part.groups[0].total().readings, 2u);
    EXPECT_EQ(part.sessions.size(), 1u);
}

TEST(ShiftReport, ABadSelectionOrFileIsAnError) {
    TempDir dir;
    const fs::path db = writeShift(dir);
    ExportSelection sel;
    sel.kind = ExportSelection::Kind::Session;
    sel.session = 99;
    EXPECT_NE(buildShiftReport(db, sel).error.find("no session 99"), std::string::npos);
    EXPECT_FALSE(buildShiftReport(dir.path() / "absent.sqlite", lastSession()).ok);
    EXPECT_FALSE(exportUnitsCsv(dir.path() / "absent.sqlite", lastSession(), (dir.path() / "u.csv").string()).ok);
    EXPECT_FALSE(fs::exists(dir.path() / "u.csv"));
}

// ---- the panel's unit results agree with the record's ----

TEST(UnitBook, AgreesWithTheReportFromTheRecord) {
    TempDir dir;
    RecordStore store(dir.path());
    ASSERT_EQ(store.open(kT0).fault, RecordFault::None);
    store.startSession(session(kT0));
    struct FixedClock : WallClock {
        WallTime now() const override { return {kT0, 480}; }
    } clock;
    RecordListener recorder(store, clock);
    UnitBook book;
    const char* serials[] = {"U1", "U2", "", "U3"};
    const char* limits[] = {"1.7", "1.70"};  // two texts of one number are two limits
    Reading reading;
    std::uint32_t x = 7;
    for (int i = 0; i < 400; ++i) {
        x = x * 1664525u + 1013904223u;
        const int channel = 1 + static_cast<int>(x >> 29) % 5;
        const int tenths = static_cast<int>((x >> 8) % 61) - 30;
        const std::string text = (tenths < 0 ? "-" : "+") + fixedText(std::abs(tenths) / 10.0, 1);
        reading.channel = static_cast<std::uint8_t>(channel);
        JudgedReading j;
        j.channel = channel;
        j.reading = &reading;
        j.mode = MeasureMode::SecondsPerDay;
        j.text = text;
        j.value = tenths / 10.0;
        j.limitText = limits[(i / 150) % 2];
        j.verdict = std::abs(tenths) > 17 ? Verdict::Fail : Verdict::Pass;
        j.time = {kT0 + i * 500, 480};
        j.unitSerial = serials[(i / 37 + channel) % 4];
        recorder.readingJudged(j);
        book.readingJudged(j);
    }
    store.commit();
    const ShiftReport r = buildShiftReport(store.filePath(), lastSession());
    ASSERT_TRUE(r.ok) << r.error;
    std::size_t units = 0;
    for (const ReportGroup& g : r.groups) {
        for (const UnitResult& u : g.units) {
            ++units;
            const UnitTally* t = book.find(g.mode, g.limitText, u.serial);
            ASSERT_TRUE(t) << u.serial;
            EXPECT_EQ(t->readings, u.readings);
            EXPECT_EQ(t->fail, u.fail);
            EXPECT_EQ(t->verdict, u.verdict) << u.serial;
            EXPECT_EQ(t->first.utcMs, u.first.utcMs);
            EXPECT_EQ(t->last.utcMs, u.last.utcMs);
            EXPECT_DOUBLE_EQ(t->min, u.min);
            EXPECT_DOUBLE_EQ(t->max, u.max);
            EXPECT_NEAR(t->mean(), u.mean, 1e-12);
        }
    }
    EXPECT_EQ(units, 6u);  // three serials under each of two limit texts
    EXPECT_EQ(book.size(), units);
}

}  // namespace
