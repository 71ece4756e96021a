// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The shift report and the unit results, read from the measurement record. Readings are
// split by mode and limit text, so no figure ever mixes units of measure or limits; within
// one such group the figures are per channel and for all channels together. Read-only,
// like the exports: safe while the window records into the same file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/acquisition/measure_mode.h"
#include "core/display/verdict.h"
#include "core/record/record_export.h"
#include "core/stats/capability.h"

namespace clocktest {

struct ReportChannel {
    int channel = 0;  // 1 … 5; 0 for all channels together
    std::uint64_t readings = 0, pass = 0, fail = 0;
    // Of these, taken on a channel whose bench check had failed or was overdue.
    std::uint64_t flagged = 0;
    std::vector<double> values;  // in the order they were recorded, for the charts
    Capability capability;       // against ±limit
    std::optional<ControlLimits> chart;
    Histogram histogram;
    // PASS / readings; empty without readings.
    std::optional<double> yield() const {
        if (readings == 0) return std::nullopt;
        return static_cast<double>(pass) / static_cast<double>(readings);
    }
};

struct UnitResult {
    std::string serial;
    std::vector<int> channels;  // the channels it was measured on, ascending
    std::uint64_t readings = 0, pass = 0, fail = 0;
    WallTime first, last;
    double min = 0.0, max = 0.0, mean = 0.0;
    Verdict verdict = Verdict::Pass;  // its last reading's (see UnitTally)
};

// The readings of one mode under one limit text.
struct ReportGroup {
    MeasureMode mode = MeasureMode::SecondsPerDay;
    std::string limitText;
    double limit = 0.0;                   // the number the readings were judged against
    std::vector<ReportChannel> channels;  // each channel with readings, ascending, then all (0)
    std::vector<UnitResult> units;        // by their first reading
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
    std::vector<ReportGroup> groups;  // by their first reading
};

ShiftReport buildShiftReport(const std::filesystem::path& database, const ExportSelection& selection);

// Decimal digits of a reading in mode, as the channel columns show it (whole PPM and S/M,
// tenths of S/D).
int reportDecimals(MeasureMode mode);

// The units as CSV (UTF-8 with a byte-order mark, CR LF): one row per unit and group,
// mode,limit_text,unit_serial,channels,readings,pass,fail,first_local_time,
// last_local_time,min,max,mean,verdict.
std::string unitsCsv(const ShiftReport& report);
ExportResult exportUnitsCsv(const std::filesystem::path& database, const ExportSelection& selection,
                            const std::string& output);

}  // namespace clocktest
