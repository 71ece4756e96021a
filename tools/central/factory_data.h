// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the factory view shows, read from the central database as JSON documents: the API
// returns them as they are, the pages are drawn from the same documents. Times are ms
// since 1970 UTC; a reading's local time is the bench's own (its UTC offset then).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/stats/capability.h"

namespace clocktest::factory {

class Database;

using Json = nlohmann::json;

// "2026-12-14 09:05:07" for utcMs in the zone offsetMin minutes east of UTC.
std::string localTime(std::int64_t utcMs, int offsetMin);
// "2026-12-14" for a day number since 1970-01-01; and back (nullopt-like -1 when malformed).
std::string dayText(std::int64_t day);
std::int64_t dayFromText(const std::string& text);

struct OverviewSettings {
    int onlineSeconds = 30;
    std::vector<int> shiftStartsMin;
};

// GET /api/v1/benches: every bench, online or offline since when, its current session,
// today and the current shift (readings, units, unit results and yield by unit), its last
// FAIL and the central lag. From the summary tables: no scan of readings.
Json benchesDocument(Database& db, const OverviewSettings& settings);

// GET /api/v1/units/{serial}: every measurement of the serial on every bench, its result
// per bench and group (the last reading's value and verdict, as the shift report defines
// it) and the latest of them, which says whether it may be shipped. found is false for a
// serial never measured. A reference clock's checks are listed as measurements (check:
// true) but give no result: a serial with checks alone has latest null.
Json unitDocument(Database& db, const std::string& serial);

// GET /api/v1/yield?from=&to=: per bench and in total, readings and unit results of the
// bench-local days from to to (both included). Checks of reference clocks are no units
// and stay out of every figure; checks says how many there were, unverified_readings how
// many product readings (in the figures) were taken on a channel whose check failed or is
// overdue.
Json yieldDocument(Database& db, std::int64_t fromDay, std::int64_t toDay);

// GET /api/v1/checks?from=&to=: the checks of reference clocks per bench, channel, mode
// and bench-local day from to to (both included): how many, how many failed, the bias
// (measured − reference, in the mode's unit) as mean, min and max, and the day's last
// check; per bench also the product readings taken on a channel whose check failed or is
// overdue. Every bench is listed, those without checks too. From bench_check_day and
// bench_day: a row per bench, channel and day.
Json checksDocument(Database& db, std::int64_t fromDay, std::int64_t toDay);

// The bench page: the bench, its sessions of the local day and, per channel, each unit
// (serial, group, first and last reading, readings, failed, last verdict). found is false
// for an unknown bench.
Json benchDocument(Database& db, const std::string& bench, const OverviewSettings& settings);

}  // namespace clocktest::factory

namespace clocktest::factory {

// GET /api/v1/capability?from=&to=&mode=&limit=: the groups (mode and limit text) measured
// in the bench-local days from..to and, for the chosen group, capability and the I-MR
// chart's limits from the shift report's core functions, per bench and across benches, and
// the bench comparison (compareBenches). Read from the per bench, day and group sums of
// unit results (group_day), a few rows per bench and day whatever the units: a unit
// result is a unit's last reading on a bench that day; per bench they follow in production
// order, day after day; across benches they are pooled, their moving ranges each within
// its own bench. The chart draws the period's latest 2 000 unit results of all benches.
Json capabilityDocument(Database& db, std::int64_t fromDay, std::int64_t toDay, const std::string& mode,
                        const std::string& limitText);

// The bench comparison: each bench's mean unit result against the mean of the others'.
// With many benches, an interval of 95 % for each would mark one in twenty by chance, and
// with thousands of units a bench differs "significantly" by a few hundredths of the band.
// So the intervals are Bonferroni's over the benches compared (together 95 %: each at
// 1 - 0.05 / k), and a bench is marked only when its interval leaves out 0 and its
// difference is at least a tenth of the limit (the same share of the tolerance as the
// bias a bench verification allows).
struct BenchComparisonRule {
    double confidence = 0.95;         // for all the benches' intervals together
    bool bonferroni = true;           // false: each interval at `confidence` on its own
    double smallestOfLimit = 0.10;    // smallest difference that matters, × limit
};
struct BenchComparison {
    std::size_t othersCount = 0;
    double othersMean = 0.0, difference = 0.0, low = 0.0, high = 0.0;
    double smallest = 0.0;       // the difference that matters, in the unit of the values
    bool significant = false;    // the interval leaves out 0
    bool standsOut = false;      // significant and at least `smallest`
};
// One entry per bench, empty where the bench or the others have fewer than two values.
std::vector<std::optional<BenchComparison>> compareBenches(const std::vector<RunSums>& benches, double limit,
                                                           const BenchComparisonRule& rule = {});

// The p quantile of Student's t with df degrees of freedom (0.5 < p < 1, df > 0), from
// its distribution function (the regularised incomplete beta) to 1e-10.
double tQuantile(double p, double df);
// The two-sided 95 % quantile of Student's t with df degrees of freedom (df ≥ 1).
double t975(double df);

}  // namespace clocktest::factory
