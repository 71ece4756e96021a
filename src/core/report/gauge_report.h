// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The gauge studies read from the measurement record, for clocktest-export and the window.
// Read-only, like the shift report: safe while the window records into the same file.
//
// Type 1: every selected reading of one reference serial on one channel is a measurement
// of that clock, valued at full resolution; the reference comes from the registry,
// converted to the readings' unit.
//
// Gauge R&R: a trial is one placement of a unit on a channel, that is the stretch of the
// channel's consecutive readings carrying the unit's serial; it ends when the channel
// shows another serial or none, or the session ends. It is valued like a unit result, by
// its last reading at full resolution. Putting a unit back on the channel it just left
// without another serial (or none) between is not seen as a new placement.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/acquisition/measure_mode.h"
#include "core/time/wall_clock.h"
#include "core/limits/reference_registry.h"
#include "core/record/record_export.h"
#include "core/stats/gauge.h"

namespace clocktest {

struct StudyReading {
    std::int64_t session = 0, seq = 0;
    WallTime time;
    int channel = 0;
    MeasureMode mode = MeasureMode::Ppm;
    std::string limitText;
    std::string serial;
    std::string text;  // as shown
    double value = 0.0;  // at full resolution
};

struct Type1Report {
    bool ok = false;
    std::string error;  // English, for standard error
    ExportSelection selection;
    std::string serial;
    int channel = 0;
    MeasureMode mode = MeasureMode::Ppm;
    std::string limitText;  // empty when the tolerance was given
    ReferenceClock reference;
    bool referenceOverdue = false;  // past its due date at the last reading
    std::vector<StudyReading> readings;
    Type1Study study;
};

// tolerance: the band's width T, when given; otherwise 2 × the readings' limit, which
// must then be one limit text.
Type1Report buildType1Report(const std::filesystem::path& database, const ExportSelection& selection,
                             const std::string& serial, const ReferenceRegistry& registry,
                             std::optional<double> tolerance);

struct GrrTrialRow {
    std::string serial;
    int channel = 0;
    int trial = 0;  // 1, 2, … : the unit's placements on that channel in time order
    std::size_t readings = 0;
    WallTime first, last;
    double value = 0.0;
};

struct GrrReport {
    bool ok = false;     // the trials were read (the study may still lack a balanced design)
    std::string error;   // English
    ExportSelection selection;
    MeasureMode mode = MeasureMode::Ppm;
    std::string limitText;
    std::vector<GrrTrialRow> trials;  // by unit in the order first seen, then channel, then trial
    std::vector<std::string> skippedReferences;  // registered serials left out of the units
    GrrStudy study;
};

// serials: the units of the study; empty for every serial in the selection that is not a
// registered reference.
GrrReport buildGrrReport(const std::filesystem::path& database, const ExportSelection& selection,
                         const std::vector<std::string>& serials, const ReferenceRegistry& registry,
                         std::optional<double> tolerance);

// name,value rows (n, mean, s, bias, cg, cgk / ev, av, interaction, grr, pv, tv,
// pct_grr_tv, pct_grr_tol, ndc, interaction_pooled), an empty line, then the data used
// with a header row. UTF-8 with a byte-order mark, CR LF, as the other exports. A figure
// that cannot be computed is an empty value.
std::string type1Csv(const Type1Report& report);
std::string grrCsv(const GrrReport& report);

}  // namespace clocktest
