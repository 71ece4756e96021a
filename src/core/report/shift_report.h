// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The shift report and the unit results, read from the measurement record. Readings are
// split by mode and limit text, so no figure ever mixes units of measure or limits.
//
// The unit (one clock) is the statistical unit. A unit's result is its last reading under
// the group's mode and limit, the one its verdict rests on, at the full resolution of the
// frame's count (fullResolutionValue), never the rounded text. Units are known by their
// serial; readings without one form anonymous units as the bench is worked without a
// scanner: one per channel per stretch of its log box between clears (a clear the
// operator undid is none), a box restored after a crash going on with the stretch it
// held. Capability is over the units' results in production order (the order of each
// unit's last reading). Read-only, like the exports: safe while the window records into
// the same file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/acquisition/measure_mode.h"
#include "core/judging/verdict.h"
#include "core/time/wall_clock.h"
#include "core/record/record_export.h"
#include "core/stats/capability.h"

namespace clocktest {

// One channel's figures in a group, or all channels' (channel 0). The units of a channel
// are those whose result was taken on it.
struct ReportChannel {
    int channel = 0;  // 1 … 5; 0 for all channels together
    // Every reading, secondary to the units: how many, passed, failed.
    std::uint64_t readings = 0, pass = 0, fail = 0;
    // Of these, taken on a channel whose bench check had failed or was overdue.
    std::uint64_t flagged = 0;
    std::uint64_t units = 0, unitsPassed = 0, unitsFailed = 0;
    std::vector<double> unitResults;  // in production order, for the charts
    Capability capability;            // over unitResults, against ±limit
    std::optional<ControlLimits> chart;
    Histogram histogram;
    // The bench's repeatability: the pooled standard deviation of each unit's readings on
    // the channel after its first one there (the clock settling), with its degrees of
    // freedom. Not process capability. Empty without two such readings of one unit.
    std::optional<double> repeatability;
    std::uint64_t repeatabilityDf = 0;
    // PASS / readings; empty without readings.
    std::optional<double> yield() const {
        if (readings == 0) return std::nullopt;
        return static_cast<double>(pass) / static_cast<double>(readings);
    }
    // Passed units / units; empty without units.
    std::optional<double> unitYield() const {
        if (units == 0) return std::nullopt;
        return static_cast<double>(unitsPassed) / static_cast<double>(units);
    }
};

// Below this many units a capability index is printed with a caution and its lower
// confidence bound.
inline constexpr std::size_t kFewUnits = 25;

struct UnitResult {
    // The scanned serial; for an anonymous unit its name, "通道3 #2": the second stretch
    // without a serial on channel 3 in the selection.
    std::string serial;
    bool anonymous = false;
    std::vector<int> channels;  // the channels it was measured on, ascending
    std::uint64_t readings = 0, pass = 0, fail = 0;
    WallTime first, last;
    double min = 0.0, max = 0.0, mean = 0.0;  // of the shown values
    double result = 0.0;    // its last reading at full resolution, in the group's unit
    int resultChannel = 0;  // the channel its last reading came from
    Verdict verdict = Verdict::Pass;  // its last reading's (see UnitTally)
};

// The readings of one mode under one limit text.
struct ReportGroup {
    MeasureMode mode = MeasureMode::SecondsPerDay;
    std::string limitText;
    double limit = 0.0;                   // the number the readings were judged against
    std::vector<ReportChannel> channels;  // each channel with readings, ascending, then all (0)
    std::vector<UnitResult> units;        // in production order: by their last reading
    const ReportChannel& total() const { return channels.back(); }
};

struct ShiftReport {
    bool ok = false;
    std::string error;  // English, for standard error
    ExportSelection selection;
    // A session selection: the session and its row.
    std::int64_t session = 0;
    std::int64_t sessionStartedUtcMs = 0;
    std::optional<std::int64_t> sessionEndedUtcMs;
    std::string host, port, device;
    // The first and the last reading selected, when there is one.
    std::optional<WallTime> first, last;
    std::vector<std::int64_t> sessions;  // the sessions the readings come from
    std::uint64_t readings = 0;
    // Readings of reference clocks (bench checks) in the selection: never a product unit's,
    // so left out of every count, yield and capability above.
    std::uint64_t checkReadings = 0;
    // Readings whose recorded mode is none this program knows (a damaged or edited file):
    // no value of theirs can be read in a known unit, so they are in no group, count or
    // yield, only here.
    std::uint64_t unknownModeReadings = 0;
    std::vector<ReportGroup> groups;  // by their first reading
};

ShiftReport buildShiftReport(const std::filesystem::path& database, const ExportSelection& selection);

// Decimal digits of a reading in mode, as the channel columns show it (whole PPM and S/M,
// tenths of S/D).
int reportDecimals(MeasureMode mode);

// The name of channel's stretch-th anonymous unit (1, 2, …), "通道3 #2".
std::string anonymousUnitName(int channel, int stretch);

// The units as CSV (UTF-8 with a byte-order mark, CR LF): one row per unit and group, in
// production order, mode,limit_text,unit_serial,channels,readings,pass,fail,
// first_local_time,last_local_time,min,max,mean,verdict,anonymous,result_value,
// last_reading_local_time. min, max and mean are of the shown values; result_value is
// the last reading at full resolution, taken at last_reading_local_time; anonymous is 1
// for a unit without a serial (unit_serial then holds its name), else 0.
std::string unitsCsv(const ShiftReport& report);
ExportResult exportUnitsCsv(const std::filesystem::path& database, const ExportSelection& selection,
                            const std::string& output);

}  // namespace clocktest
