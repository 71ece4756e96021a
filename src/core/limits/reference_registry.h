// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reference clocks
// ----------------
// The clocks whose deviation is known (calibrated elsewhere), kept beside the limit files
// in the working directory as clocktest-references.ini: UTF-8 text in INI style, one
// [reference] section per clock and one optional [bench] section for the bench's rules.
//
//   ; clock test reference clocks
//   [bench]
//   allowed_bias_percent=10      the bias a check may show, in % of the tolerance width
//   check_every_hours=24         a channel without a passing check for longer is overdue
//
//   [reference]
//   serial=REF-0001              as a scanner reads it (spaces at either end dropped)
//   deviation=+2.50              the clock's own deviation, signed
//   uncertainty=0.05             its calibration uncertainty (the same unit)
//   unit=PPM                     PPM, S/D or S/M: the unit of deviation and uncertainty
//   due=2027-06-30               the last day its calibration is good for
//
// Lines end in LF or CR LF; a UTF-8 byte-order mark is skipped; spaces and tabs around
// keys and values are ignored; ';' and '#' start a comment line. A reading of a registered
// serial is a check of its channel, never a product unit. What cannot be read is not
// silently skipped: every such line is named in problems, and a reference missing its
// serial, deviation or unit is left out with a problem saying so. Only the first 64 KiB
// are read.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/acquisition/measure_mode.h"
#include "core/text/calendar.h"

namespace clocktest {

// "2027-06-30": a real date of the Gregorian calendar, or empty.
std::optional<CivilDate> parseCivilDate(std::string_view text);
std::string civilDateText(const CivilDate& date);

struct ReferenceClock {
    std::string serial;
    double deviation = 0.0;
    double uncertainty = 0.0;
    MeasureMode unit = MeasureMode::Ppm;
    std::optional<CivilDate> due;  // none written: never told overdue

    // Past its calibration: the local date of the moment is after the due date.
    bool overdue(std::int64_t utcMs, int utcOffsetMin) const { return due && localDate(utcMs, utcOffsetMin) > *due; }
    // The deviation in mode's unit.
    double deviationIn(MeasureMode mode) const;
    double uncertaintyIn(MeasureMode mode) const;
};

struct BenchRules {
    double allowedBiasPercent = 10.0;  // of the tolerance width (2 × limit)
    double checkEveryHours = 24.0;
};

struct ReferenceRegistry {
    BenchRules rules;
    std::vector<ReferenceClock> references;
    std::vector<std::string> problems;  // English, "line 7: …", for a log and the command line

    const ReferenceClock* find(std::string_view serial) const;
};

ReferenceRegistry parseReferenceRegistry(std::string_view bytes);
std::string serializeReferenceRegistry(const ReferenceRegistry& registry);
// Comment lines (';' or '#') a person wrote: all but the first line serialize writes.
std::size_t referenceCommentLines(std::string_view bytes);

// The registry as a form shows it, every field as typed: the window's editor hands it in
// whole, and it is read by the file's own rules (each row becomes a [reference] section
// that parseReferenceRegistry reads), so a form and a hand-edited file accept the same.
struct ReferenceRowText {
    std::string serial, deviation, uncertainty, unit, due;  // uncertainty empty: 0
};
struct ReferenceFormText {
    std::string allowedBiasPercent, checkEveryHours;
    std::vector<ReferenceRowText> rows;  // a row with every field but the unit empty is no row
};
struct ReferenceFormProblem {
    enum class Field { Serial, SerialTooLong, Duplicate, Deviation, Uncertainty, Unit, Due, AllowedBias,
                       CheckEvery, TooLarge, Other };
    std::size_t row = 0;        // 0-based row of the form; unused for the rules and TooLarge
    Field field = Field::Other;
    std::string value;          // the field as typed
    std::size_t sameAs = 0;     // Duplicate: the earlier row with that serial
    std::string text;           // Other: the reader's own words (English)
};
struct ReferenceFormCheck {
    ReferenceRegistry registry;  // what the file will hold; its problems are empty
    std::vector<ReferenceFormProblem> problems;
    bool ok() const { return problems.empty(); }
};
// A serial longer than a scan field takes (128 characters) could never be scanned.
inline constexpr std::size_t kReferenceSerialMaxChars = 128;
ReferenceFormCheck checkReferenceForm(const ReferenceFormText& form);

inline constexpr std::string_view kReferenceFileName = "clocktest-references.ini";
inline constexpr std::size_t kReferenceMaxBytes = 64 * 1024;

struct ReferenceLoad {
    bool found = false;  // the file exists and was read
    std::string error;   // why an existing file could not be read (English); empty otherwise
    std::string bytes;   // what was read (up to kReferenceMaxBytes)
    ReferenceRegistry registry;
};
// A missing file is an empty registry (found false, no error). The read does not block on
// a FIFO or device put in the file's place.
ReferenceLoad loadReferenceRegistry(const std::filesystem::path& file);
// Replaces the file whole (writeWholeFile); 0 or the errno.
int saveReferenceRegistry(const std::filesystem::path& file, const ReferenceRegistry& registry);

}  // namespace clocktest
