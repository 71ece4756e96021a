// SPDX-License-Identifier: GPL-3.0-or-later
// Process capability, serial-number checks, unit results and the shift report, against
// figures worked by hand and against the record written by the store.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <map>
#include <optional>

#include "core/acquisition/reading_decoder.h"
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

// Runs joined from their sums give the figures of their values: days after each other as
// one run (the range across midnight counted), benches beside each other with their ranges
// pooled and none between them. Far from zero, so a join that subtracts squares shows.
TEST(Capability, JoinedRunSumsAgreeWithTheirValues) {
    const std::vector<std::vector<double>> days = {
        {3000.1, 2999.9, 3000.3}, {3000.0}, {}, {2999.7, 3000.2, 3000.2, 2999.8}, {3000.4, 3000.1}};
    std::vector<double> all;
    RunSums joined, pooled;
    double pooledRanges = 0;
    std::size_t pooledCount = 0;
    for (const auto& day : days) {
        all.insert(all.end(), day.begin(), day.end());
        joined = followedBy(joined, runSums(day));
        pooled = besides(pooled, runSums(day));
        for (const double r : movingRanges(day)) pooledRanges += r;
        pooledCount += day.empty() ? 0 : day.size() - 1;
    }
    const Capability whole = capability(all, 3000.5), fromSums = capabilityFromSums(joined, 3000.5);
    EXPECT_EQ(fromSums.count, all.size());
    EXPECT_NEAR(fromSums.mean, whole.mean, 1e-9);
    EXPECT_NEAR(*fromSums.standardDeviation, *whole.standardDeviation, 1e-9);
    EXPECT_NEAR(*fromSums.meanMovingRange, *whole.meanMovingRange, 1e-9);
    EXPECT_NEAR(*fromSums.cpk, *whole.cpk, 1e-6);
    EXPECT_NEAR(*fromSums.ppk, *whole.ppk, 1e-6);
    EXPECT_EQ(fromSums.min, whole.min);
    EXPECT_EQ(fromSums.max, whole.max);
    EXPECT_NEAR(individualsChartFromSums(joined)->upper, individualsChart(all)->upper, 1e-9);

    const Capability side = capabilityFromSums(pooled, 3000.5);
    EXPECT_NEAR(side.mean, whole.mean, 1e-9);
    EXPECT_NEAR(*side.standardDeviation, *whole.standardDeviation, 1e-9);
    EXPECT_NEAR(*side.meanMovingRange, pooledRanges / static_cast<double>(pooledCount), 1e-9);
    EXPECT_NE(*side.meanMovingRange, *whole.meanMovingRange);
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
    EXPECT_EQ(g.channels[0].readings, 3u);
    EXPECT_EQ(g.channels[0].fail, 1u);
    EXPECT_EQ(g.channels[1].readings, 3u);
    const ReportChannel& total = g.total();
    EXPECT_EQ(total.channel, 0);
    EXPECT_EQ(total.readings, 6u);
    EXPECT_EQ(total.pass, 4u);
    EXPECT_EQ(total.fail, 2u);
    EXPECT_NEAR(*total.yield(), 4.0 / 6.0, 1e-12);
    // The units in production order (by their last reading): A (last +2.0, count 381),
    // C (-1.2, 228), B (+0.3, 58), and channel 2's reading without a serial (+0.0, 0).
    // A count is 62.5/1024 ppm, 0.0864 s/day a ppm: 381 → 2.0091796875 s/day.
    const std::vector<double> results{2.0091796875, -1.20234375, 0.305859375, 0.0};
    ASSERT_EQ(total.unitResults.size(), results.size());
    for (std::size_t i = 0; i < results.size(); ++i) EXPECT_DOUBLE_EQ(total.unitResults[i], results[i]) << i;
    EXPECT_EQ(total.units, 4u);
    EXPECT_EQ(total.unitsFailed, 1u);  // A
    EXPECT_NEAR(*total.unitYield(), 0.75, 1e-12);
    // Channel 1 holds the units whose result it took: A and B; channel 2 C and the anonymous one.
    EXPECT_EQ(g.channels[0].unitResults, (std::vector<double>{2.0091796875, 0.305859375}));
    EXPECT_EQ(g.channels[1].unitResults, (std::vector<double>{-1.20234375, 0.0}));
    // Mean 1.1126953125 / 4; ranges 3.2115234375 1.508203125 0.305859375, MR̄ 5.025585937 / 3.
    EXPECT_NEAR(total.capability.mean, 1.1126953125 / 4, 1e-12);
    EXPECT_NEAR(*total.capability.meanMovingRange, 5.0255859375 / 3, 1e-12);
    EXPECT_NEAR(*total.capability.cp, 3.4 / (6 * 5.0255859375 / 3 / 1.128), 1e-9);
    EXPECT_NEAR(total.chart->upper, 1.1126953125 / 4 + 2.66 * 5.0255859375 / 3, 1e-9);
    std::size_t binned = 0;
    for (const std::size_t n : total.histogram.counts) binned += n;
    EXPECT_EQ(binned, 4u);
}

// A reading whose recorded mode is none of this program's (an edited or damaged file) has
// no value in a known unit: it joins no group, under whatever caption, and is counted apart.
TEST(ShiftReport, AReadingOfUnknownModeIsInNoGroupAndIsCountedApart) {
    for (const char* caption : {"ppm", "PPB", "S/H", ""}) {
        TempDir dir;
        const fs::path file = writeShift(dir);
        Db(file, false).exec(std::string("UPDATE readings SET mode = '") + caption + "' WHERE seq = 9");
        const ShiftReport r = buildShiftReport(file, lastSession());
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.unknownModeReadings, 1u) << caption;
        EXPECT_EQ(r.readings, 8u) << caption;
        ASSERT_EQ(r.groups.size(), 2u) << caption;  // S/D 1.7 and S/D 2.0 only
        for (const ReportGroup& g : r.groups) {
            EXPECT_EQ(g.mode, MeasureMode::SecondsPerDay) << caption;
            EXPECT_EQ(g.total().readings, g.limitText == "1.7" ? 6u : 2u) << caption;
        }
        EXPECT_EQ(unitsCsv(r).find(",20,"), std::string::npos) << caption;  // nor a row in the units CSV
    }
}

TEST(ShiftReport, UnitsNeverMixLimitsAndTakeTheVerdictOfTheirLastReading) {
    TempDir dir;
    const ShiftReport r = buildShiftReport(writeShift(dir), lastSession());
    ASSERT_TRUE(r.ok) << r.error;
    const ReportGroup* g17 = findGroup(r, MeasureMode::SecondsPerDay, "1.7");
    const ReportGroup* g20 = findGroup(r, MeasureMode::SecondsPerDay, "2.0");
    const ReportGroup* ppm = findGroup(r, MeasureMode::Ppm, "20");
    ASSERT_TRUE(g17 && g20 && ppm);
    // Under 1.7, by their last reading: A (last +2.0 failed), C, B, and channel 2's reading
    // without a serial as an anonymous unit.
    ASSERT_EQ(g17->units.size(), 4u);
    EXPECT_EQ(g17->units[0].serial, "A");
    EXPECT_EQ(g17->units[1].serial, "C");
    EXPECT_EQ(g17->units[2].serial, "B");
    EXPECT_EQ(g17->units[3].serial, "通道2 #1");
    EXPECT_TRUE(g17->units[3].anonymous);
    EXPECT_FALSE(g17->units[0].anonymous);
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
    EXPECT_EQ(res.readings, 7u);  // A C B 通道2 #1 under 1.7, B C under 2.0, C in PPM
    std::string text = readBytes(dir.path() / "units.csv");
    ASSERT_TRUE(text.starts_with("\xEF\xBB\xBF"));
    const auto rows = parseCsv(text.substr(3));
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"mode", "limit_text", "unit_serial", "channels", "readings", "pass",
                                                 "fail", "first_local_time", "last_local_time", "min", "max", "mean",
                                                 "verdict", "anonymous", "result_value", "last_reading_local_time"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"S/D", "1.7", "A", "1", "2", "1", "1", "2026-12-13T19:04:05.123+08:00",
                                                 "2026-12-13T19:04:07.123+08:00", "0.5", "2", "1.25", "FAIL", "0",
                                                 "2.0091796875", "2026-12-13T19:04:07.123+08:00"}));
    EXPECT_EQ(rows[4][2], "通道2 #1");
    EXPECT_EQ(rows[4][13], "1");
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
            if (u.anonymous) continue;  // the book counts serials only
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

// ---- units as the bench is worked: clears, undone clears, crashes, channels, modes ----

// One step at the bench, in order: a reading (channel, signed count, serial, mode), a
// clear, its undo or redo, or a crash and restart (the new session restores the boxes).
struct Step {
    enum Kind { Read, Clear, Undo, Redo, Crash } kind;
    int channel = 0;
    int count = 0;
    const char* serial = "";
    MeasureMode mode = MeasureMode::SecondsPerDay;
};
Step read(int channel, int count, const char* serial = "", MeasureMode mode = MeasureMode::SecondsPerDay) {
    return {Step::Read, channel, count, serial, mode};
}
Step clear(int channel) { return {Step::Clear, channel}; }
Step undo(int channel) { return {Step::Undo, channel}; }
Step redo(int channel) { return {Step::Redo, channel}; }
Step crash() { return {Step::Crash}; }

struct ExpectedUnit {
    MeasureMode mode;
    const char* name;
    std::uint64_t readings;
    int resultCount;  // the signed count of its last reading
    std::vector<int> channels;
};

struct BenchCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<ExpectedUnit> units;  // in production order within each mode
};

const BenchCase kBench[] = {
    {"clears split anonymous units",
     {read(3, 10), read(3, 12), clear(3), read(3, 40), clear(1), read(3, 41)},
     {{MeasureMode::SecondsPerDay, "通道3 #1", 2, 12, {3}}, {MeasureMode::SecondsPerDay, "通道3 #2", 2, 41, {3}}}},
    {"an undone clear splits nothing",
     {read(3, 10), clear(3), undo(3), read(3, 12)},
     {{MeasureMode::SecondsPerDay, "通道3 #1", 2, 12, {3}}}},
    {"a redone clear splits again",
     {read(3, 10), clear(3), undo(3), redo(3), read(3, 12)},
     {{MeasureMode::SecondsPerDay, "通道3 #1", 1, 10, {3}}, {MeasureMode::SecondsPerDay, "通道3 #2", 1, 12, {3}}}},
    {"two undone clears come back one at a time",
     {read(2, 1), clear(2), read(2, 2), clear(2), undo(2), undo(2), redo(2), read(2, 3)},
     {{MeasureMode::SecondsPerDay, "通道2 #1", 1, 1, {2}}, {MeasureMode::SecondsPerDay, "通道2 #2", 2, 3, {2}}}},
    {"a box restored after a crash goes on with its unit",
     {read(2, -30), read(2, -31), crash(), read(2, -33)},
     {{MeasureMode::SecondsPerDay, "通道2 #1", 3, -33, {2}}}},
    {"a clear after the crash starts a new unit",
     {read(2, -30), crash(), read(2, -31), clear(2), read(2, -33)},
     {{MeasureMode::SecondsPerDay, "通道2 #1", 2, -31, {2}}, {MeasureMode::SecondsPerDay, "通道2 #2", 1, -33, {2}}}},
    {"a unit measured on two channels is one unit",
     {read(1, 50, "X"), read(2, 7, "Y"), read(4, 52, "X")},
     {{MeasureMode::SecondsPerDay, "Y", 1, 7, {2}}, {MeasureMode::SecondsPerDay, "X", 2, 52, {1, 4}}}},
    {"a unit measured again in another mode is a result in each",
     {read(1, 50, "X"), read(1, 800, "X", MeasureMode::Ppm), read(1, 51, "X")},
     {{MeasureMode::SecondsPerDay, "X", 2, 51, {1}}, {MeasureMode::Ppm, "X", 1, 800, {1}}}},
};

fs::path runBench(const TempDir& dir, const std::vector<Step>& steps) {
    std::int64_t t = kT0;
    auto store = std::make_unique<RecordStore>(dir.path());
    EXPECT_EQ(store->open(t).fault, RecordFault::None);
    store->recover(t);
    store->startSession(session(t));
    for (const Step& s : steps) {
        t += 1000;
        switch (s.kind) {
        case Step::Read: {
            const char* limit = s.mode == MeasureMode::Ppm ? "20" : "1.7";
            store->append(frameReading(t, s.channel, s.count, s.mode, limit, std::stod(limit), s.serial));
            store->commit();
            break;
        }
        case Step::Clear: store->clearChannel(s.channel, t); break;
        case Step::Undo: store->undoClear(s.channel, t, true); break;
        case Step::Redo: store->undoClear(s.channel, t, false); break;
        case Step::Crash:
            store.reset();  // the session is never ended, as after kill -9
            store = std::make_unique<RecordStore>(dir.path());
            EXPECT_EQ(store->open(t).fault, RecordFault::None);
            EXPECT_TRUE(store->recover(t).session);
            store->startSession(session(t));
            break;
        }
    }
    store->endSession(t + 1000);
    return dir.path() / RecordStore::kFileName;
}

ExportSelection everything() {
    ExportSelection sel;
    sel.kind = ExportSelection::Kind::TimeRange;
    sel.fromUtcMs = 0;
    sel.toUtcMs = INT64_MAX;
    return sel;
}

class UnitsAtTheBench : public ::testing::TestWithParam<BenchCase> {};

TEST_P(UnitsAtTheBench, AreTheUnitsTheBoxesShowed) {
    const BenchCase& c = GetParam();
    TempDir dir;
    const ShiftReport r = buildShiftReport(runBench(dir, c.steps), everything());
    ASSERT_TRUE(r.ok) << r.error;
    std::map<MeasureMode, std::size_t> next;
    std::size_t seen = 0;
    for (const ReportGroup& g : r.groups) seen += g.units.size();
    EXPECT_EQ(seen, c.units.size());
    for (const ExpectedUnit& want : c.units) {
        const ReportGroup* g = nullptr;
        for (const ReportGroup& each : r.groups)
            if (each.mode == want.mode) g = &each;
        ASSERT_TRUE(g) << want.name;
        const std::size_t i = next[want.mode]++;
        ASSERT_LT(i, g->units.size()) << want.name;
        const UnitResult& u = g->units[i];
        EXPECT_EQ(u.serial, want.name);
        EXPECT_EQ(u.anonymous, std::string(want.name).starts_with("通道"));
        EXPECT_EQ(u.readings, want.readings) << want.name;
        EXPECT_EQ(u.channels, want.channels) << want.name;
        EXPECT_DOUBLE_EQ(u.result, fullResolutionValue(want.resultCount < 0 ? 0 : 1,
                                                       static_cast<std::uint16_t>(std::abs(want.resultCount)), want.mode))
            << want.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnitsAtTheBench, ::testing::ValuesIn(kBench),
                         [](const ::testing::TestParamInfo<BenchCase>& p) { return caseName(p.param.name); });

// The log export and a restart's boxes agree with the report on an undone clear.
TEST(UnitsAtTheBench, AnUndoneClearIsNoClearForTheLogExportEither) {
    TempDir dir;
    const fs::path db = runBench(dir, {read(3, 10), read(3, 20), clear(3), undo(3), read(3, 30)});
    ExportSelection sel = lastSession();
    sel.channel = 3;
    const ExportResult res = exportLog(db, sel, (dir.path() / "3.txt").string());
    ASSERT_TRUE(res.ok) << res.error;
    EXPECT_EQ(res.readings, 3u);
    // A box still cleared holds a single space before its lines, which start with one.
    EXPECT_FALSE(readBytes(dir.path() / "3.txt").starts_with("  "));
}

// Serials scanned and never read under survive a crash: recover() gives them back.
TEST(UnitsAtTheBench, ACrashKeepsTheSerialFieldsEvenBeforeAReading) {
    TempDir dir;
    {
        RecordStore store(dir.path());
        ASSERT_EQ(store.open(kT0).fault, RecordFault::None);
        store.startSession(session(kT0));
        for (int k = 1; k <= 5; ++k) store.setUnitSerial(k, kT0 + k, "SN-" + std::to_string(k));
        store.setUnitSerial(2, kT0 + 10, "SN-2b");  // a rescan replaces
        store.setUnitSerial(4, kT0 + 11, "");       // an emptied field: no unit there
        store.append(frameReading(kT0 + 20, 5, 12, MeasureMode::SecondsPerDay, "1.7", 1.7, "SN-5"));
        store.commit();
    }  // never ended, as after kill -9
    RecordStore store(dir.path());
    ASSERT_EQ(store.open(kT0 + 60000).fault, RecordFault::None);
    const Recovery r = store.recover(kT0 + 60000);
    ASSERT_TRUE(r.session);
    EXPECT_EQ(r.serials, (std::array<std::string, 5>{"SN-1", "SN-2b", "SN-3", "", "SN-5"}));
}

TEST(FullResolution, DecodesTheCountWithoutTheDisplaysTruncation) {
    // 96 counts: 58.59 tenths of a ppm, shown as 5.8 ppm → "5" PPM, "0.5" s/day, "15" s/month.
    EXPECT_DOUBLE_EQ(fullResolutionValue(1, 96, MeasureMode::Ppm), 5.859375);
    EXPECT_DOUBLE_EQ(fullResolutionValue(0, 96, MeasureMode::SecondsPerDay), -5.859375 * 0.0864);
    EXPECT_DOUBLE_EQ(fullResolutionValue(1, 96, MeasureMode::SecondsPerMonth), 5.859375 * 2.592);
    EXPECT_EQ(magnitudeText(96, MeasureMode::SecondsPerDay), "0.5");
    EXPECT_FALSE(std::signbit(fullResolutionValue(0, 0, MeasureMode::Ppm)));
}

TEST(Capability, PpkLowerBoundIsBissells) {
    // Ppk 1.33 of 30 units: 1.33 - 1.96 sqrt(1/270 + 1.7689/58) = 1.33 - 1.96 · 0.184938 = 0.967522.
    EXPECT_NEAR(*ppkLowerBound95(1.33, 30), 0.967522, 1e-6);
    EXPECT_FALSE(ppkLowerBound95(1.33, 1));
    const Capability c = capability({1, 3, 2, 5, 4}, 6);
    EXPECT_NEAR(*c.ppkLower95, *ppkLowerBound95(*c.ppk, 5), 1e-12);
}

// ---- against an independent computation: Python's sqlite3 and statistics ----

struct RecordPlan {
    const char* name;
    bool serials;  // false: the same units without serials, a clear between them
};

// 30 units, each read 3 to 6 times on a channel in turn: a unit's true value is spread
// over about ±1 s/day by a fixed sequence, its readings ±2 counts around it; every 7th is
// also re-measured on the next channel, every 10th in PPM as well.
fs::path writeThirtyUnits(const TempDir& dir, bool serials) {
    RecordStore store(dir.path());
    EXPECT_EQ(store.open(kT0).fault, RecordFault::None);
    store.startSession(session(kT0));
    std::int64_t t = kT0;
    std::uint32_t x = 20261213;
    const auto next = [&] {
        x = x * 1664525u + 1013904223u;
        return x >> 8;
    };
    for (int u = 0; u < 30; ++u) {
        const int channel = 1 + u % 5;
        const int truth = static_cast<int>(next() % 380) - 190;  // counts: ±1 s/day
        const std::string serial = serials ? "QC-" + std::to_string(1000 + u) : "";
        const auto readAt = [&](int k, MeasureMode mode, int centre) {
            const int n = 3 + static_cast<int>(next() % 4);
            for (int i = 0; i < n; ++i) {
                t += 700;
                const int count = centre + static_cast<int>(next() % 5) - 2;
                const char* limit = mode == MeasureMode::Ppm ? "20" : "1.7";
                store.append(frameReading(t, k, count, mode, limit, std::stod(limit), serial));
            }
            store.commit();
        };
        if (!serials) store.clearChannel(channel, t);
        readAt(channel, MeasureMode::SecondsPerDay, truth);
        if (serials && u % 7 == 0) readAt(channel % 5 + 1, MeasureMode::SecondsPerDay, truth);
        if (u % 10 == 0) readAt(channel, MeasureMode::Ppm, truth * 3);
    }
    store.endSession(t + 1000);
    return store.filePath();
}

class AgainstPython : public ::testing::TestWithParam<RecordPlan> {};

TEST_P(AgainstPython, UnitResultsAndCapabilityAgree) {
    TempDir dir;
    const fs::path db = writeThirtyUnits(dir, GetParam().serials);
    const ShiftReport r = buildShiftReport(db, lastSession());
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_TRUE(exportUnitsCsv(db, lastSession(), (dir.path() / "units.csv").string()).ok);
    // The program's figures, one row per group and channel, for the script to check.
    std::string figures = "mode,limit_text,channel,n,mean,sd,mr,pp,ppk,ppk_lower,cp,cpk,repeatability\n";
    const auto num = [](std::optional<double> v) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", v.value_or(NAN));
        return std::string(buf);
    };
    for (const ReportGroup& g : r.groups)
        for (const ReportChannel& c : g.channels) {
            const Capability& k = c.capability;
            figures += std::string(modeCaption(g.mode)) + "," + g.limitText + "," + std::to_string(c.channel) + "," +
                       std::to_string(c.units) + "," + num(k.mean) + "," + num(k.standardDeviation) + "," +
                       num(k.meanMovingRange) + "," + num(k.pp) + "," + num(k.ppk) + "," + num(k.ppkLower95) + "," +
                       num(k.cp) + "," + num(k.cpk) + "," + num(c.repeatability) + "\n";
        }
    writeBytes(dir.path() / "figures.csv", figures);
    const std::string command = "python3 " UNITS_SCRIPT " " + db.string() + " " + (dir.path() / "units.csv").string() +
                                " " + (dir.path() / "figures.csv").string() + " > " + (dir.path() / "out.txt").string() +
                                " 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << readBytes(dir.path() / "out.txt");
    EXPECT_NE(readBytes(dir.path() / "out.txt").find("agree"), std::string::npos) << readBytes(dir.path() / "out.txt");
    // 30 units in S/D either way; with serials, the re-measured ones are still one unit each.
    const ReportGroup* sd = findGroup(r, MeasureMode::SecondsPerDay, "1.7");
    ASSERT_TRUE(sd);
    EXPECT_EQ(sd->total().units, 30u);
}

INSTANTIATE_TEST_SUITE_P(Records, AgainstPython,
                         ::testing::Values(RecordPlan{"serials", true}, RecordPlan{"clears_without_serials", false}),
                         [](const ::testing::TestParamInfo<RecordPlan>& p) { return std::string(p.param.name); });

// 40 units whose true values are drawn from N(0.2, 0.35²) s/day, each read five times with
// the bench's noise: Ppk against ±1.7 s/day lands within its 95 % interval of the true
// Ppk, (1.7 - 0.2) / (3 · 0.35) = 1.4286 (a seeded draw, so the same every run).
TEST(Capability, FortyNormalUnitsGiveAPpkNearTheTruth) {
    TempDir dir;
    RecordStore store(dir.path());
    ASSERT_EQ(store.open(kT0).fault, RecordFault::None);
    store.startSession(session(kT0));
    std::mt19937_64 rng(20261213);
    std::normal_distribution<double> truth(0.2, 0.35), noise(0.0, 0.01);
    const double countsPerSecondPerDay = 1.0 / (62.5 / 1024.0 * 0.0864);
    std::int64_t t = kT0;
    for (int u = 0; u < 40; ++u) {
        const double value = truth(rng);
        for (int i = 0; i < 5; ++i) {
            t += 600;
            const int count = static_cast<int>(std::lround((value + noise(rng)) * countsPerSecondPerDay));
            store.append(frameReading(t, 1 + u % 5, count, MeasureMode::SecondsPerDay, "1.7", 1.7,
                                      "N-" + std::to_string(u)));
        }
        store.commit();
    }
    store.endSession(t + 1000);
    const ShiftReport r = buildShiftReport(store.filePath(), lastSession());
    ASSERT_TRUE(r.ok) << r.error;
    const Capability& c = r.groups.at(0).total().capability;
    ASSERT_EQ(c.count, 40u);
    const double trueppk = (1.7 - 0.2) / (3 * 0.35);
    const double halfWidth = 1.96 * std::sqrt(1.0 / (9 * 40.0) + trueppk * trueppk / (2 * 39.0));
    EXPECT_NEAR(*c.ppk, trueppk, halfWidth);
    EXPECT_LE(*c.ppkLower95, trueppk);
    // Within-unit noise is far below the spread between units: Cp is not many times Pp.
    EXPECT_LT(*c.cp / *c.pp, 1.6);
    EXPECT_GT(*c.cp / *c.pp, 0.6);
    // The bench's repeatability is the readings' noise, 0.01 s/day (within a count's 0.0053).
    EXPECT_NEAR(*r.groups[0].total().repeatability, 0.01, 0.004);
}

}  // namespace
