// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Exports from the record file, for the command line tool and the window alike. They only
// read: no lock is taken and a window recording into the same file is not disturbed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/text/hostile_text.h"

struct sqlite3;

namespace clocktest {

struct ExportSelection {
    enum class Kind { Session, LastSession, TimeRange };
    Kind kind = Kind::LastSession;
    std::int64_t session = 0;  // Kind::Session
    std::int64_t fromUtcMs = 0;  // Kind::TimeRange, both ends included
    std::int64_t toUtcMs = 0;
    int channel = 0;  // 1 … 5, or 0 for all
};

struct ExportResult {
    bool ok = false;
    std::string error;  // English, for standard error; empty on success
    std::uint64_t readings = 0;  // rows or log lines written
};

// CSV, UTF-8 with a byte-order mark, CR LF line ends, RFC 4180 quoting, one header row:
// session,seq,utc_ms,local_time,utc_offset_min,channel,sign_byte,count,mode,text,value,
// limit_text,verdict,unit_serial,bench_flag,check_bias (bench_verification.h: the
// reading's flag, empty for none, and a check's bias). local_time is ISO 8601 with milliseconds and the reading's offset.
// Rows in the order they were recorded (session, then seq).
ExportResult exportCsv(const std::filesystem::path& database, const ExportSelection& selection,
                       const std::string& output);

// One channel's log as the log box's save button writes it (GBK, CR LF). For a session: the
// box's content when that session ended, a restored start and a clear included. For a time
// range: that channel's lines in the range.
ExportResult exportLog(const std::filesystem::path& database, const ExportSelection& selection,
                       const std::string& output);

// For other reports over the same readings: checks the selection, opens the file read-only
// and checks its layout, and gives the session a Session or LastSession selection means
// (0 for a time range). The caller closes the connection with sqlite3_close. Null, with
// the reason in *error, on failure.
sqlite3* openRecordForReading(const std::filesystem::path& database, const ExportSelection& selection,
                              std::int64_t* session, std::string* error);

// The layout version of an open record file (PRAGMA user_version); -1 when unreadable.
int recordVersion(sqlite3* db);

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

// Writes bytes to output atomically: a temporary file beside it renamed over it, so a
// failure leaves whatever was there. "-" is standard output; a device is written in place.
bool writeFileAtomically(const std::string& output, std::string_view bytes, std::string* error);

// "2026-12-13T19:04:05.123+08:00": the local time utcOffsetMin from UTC.
std::string isoLocalTime(std::int64_t utcMs, int utcOffsetMin);

// Reads a time for --from / --to: YYYY-MM-DD, or YYYY-MM-DDTHH:MM[:SS[.fff]] (a space may
// stand for the T), optionally followed by Z or an offset ±HH:MM / ±HHMM / ±HH. Without
// one it is local time on this machine. Empty on anything else.
std::optional<std::int64_t> parseTimeText(std::string_view text);

}  // namespace clocktest
