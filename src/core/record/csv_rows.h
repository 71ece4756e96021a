// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The readings' CSV: its header and one row per reading, cells made safe for a
// spreadsheet. Used by the export from the record and by the headless recorder.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/text/hostile_text.h"

namespace clocktest {

// Appends one CSV cell (see csvCell): shown visibly, never a formula, quoted as RFC 4180
// asks; a Number column keeps a plain decimal number such as "-0.5" a number.
void appendCsvField(std::string& row, std::string_view field, CsvColumn column = CsvColumn::Text);

// The export's header row, without the byte-order mark a file gets.
inline constexpr std::string_view kCsvHeader =
    "session,seq,utc_ms,local_time,utc_offset_min,channel,sign_byte,count,mode,text,value,limit_text,"
    "verdict,unit_serial,bench_flag,check_bias,backlog\r\n";

// One reading as the export writes it, whoever has it: the record, or the headless
// recorder as it judges it.
struct CsvReading {
    std::optional<std::int64_t> session;  // none for a reading the record does not hold
    std::optional<std::int64_t> seq;
    std::int64_t utcMs = 0;
    int utcOffsetMin = 0;
    int channel = 0;
    int signByte = 0;
    int count = 0;
    std::string_view mode;  // "PPM", "S/D", "S/M"
    std::string_view text;  // as shown, e.g. "+0.5"
    double value = 0.0;
    std::string_view limitText;
    std::string_view verdict;  // "PASS" or "FAIL"
    std::string_view unitSerial;
    std::string_view benchFlag;          // "" for none
    std::optional<double> checkBias;
    // 1: read from a backlog after the program could not read for a while; utc_ms is when
    // it was taken, not when the unit sent it.
    bool backlog = false;
};

// Appends the reading's row of kCsvHeader's columns, CR LF included.
void appendCsvRow(std::string& out, const CsvReading& reading);

}  // namespace clocktest
