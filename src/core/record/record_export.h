// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Exports from the record file, for the command line tool and the window alike. They only
// read: no lock is taken and a window recording into the same file is not disturbed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// What the exports' callers use besides: the rows, the output, the time texts.
#include "core/record/csv_rows.h"
#include "core/record/export_output.h"
#include "core/text/calendar.h"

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

}  // namespace clocktest
