// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the factory view shows, read from the central database as JSON documents: the API
// returns them as they are, the pages are drawn from the same documents. Times are ms
// since 1970 UTC; a reading's local time is the bench's own (its UTC offset then).

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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
// serial never measured.
Json unitDocument(Database& db, const std::string& serial);

// GET /api/v1/yield?from=&to=: per bench and in total, readings and unit results of the
// bench-local days from to to (both included).
Json yieldDocument(Database& db, std::int64_t fromDay, std::int64_t toDay);

// The bench page: the bench, its sessions of the local day and, per channel, each unit
// (serial, group, first and last reading, readings, failed, last verdict). found is false
// for an unknown bench.
Json benchDocument(Database& db, const std::string& bench, const OverviewSettings& settings);

}  // namespace clocktest::factory

namespace clocktest::factory {

// GET /api/v1/capability?from=&to=&mode=&limit=: the groups (mode and limit text) measured
// in the bench-local days from..to and, for the chosen group, the unit results (a unit's
// last reading, per bench and, across benches, its last anywhere) in production order,
// their capability and I-MR chart from the shift report's core functions, per bench and
// across benches, and the bench comparison: each bench's mean unit result against the
// others' with a 95 % interval (Welch). group is empty when mode is not given;
// too_many, and nothing more, when the period holds more than 200 000 unit results.
Json capabilityDocument(Database& db, std::int64_t fromDay, std::int64_t toDay, const std::string& mode,
                        const std::string& limitText);

// The two-sided 95 % quantile of Student's t with df degrees of freedom (df ≥ 1).
double t975(double df);

}  // namespace clocktest::factory
