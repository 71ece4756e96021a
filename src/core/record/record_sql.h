// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the store and the exports share: the file's layout and how a session's log boxes
// are rebuilt from it. Not for the window.

#include <array>
#include <cstdint>
#include <string>

struct sqlite3;

namespace clocktest {
struct ExportSelection;
namespace sql {
class Statement;
}
}  // namespace clocktest

namespace clocktest::record_sql {

// kMigrations[v] takes a file from layout version v to v + 1; an empty file is version 0.
// A step, once shipped, never changes: files in the field were made by it.
extern const char* const kMigrations[];
extern const int kMigrationCount;

// The layout version that brought clears.undone_order and serial_scans.
inline constexpr int kUndoneClearsVersion = 5;
// The first layout whose readings carry bench_flag and check_bias.
inline constexpr int kBenchFlagVersion = 7;
// The first layout whose readings carry backlog.
inline constexpr int kBacklogVersion = 8;
// The first layout with the index readings_checks.
inline constexpr int kCheckIndexVersion = 9;

// The readings a selection means, as a WHERE condition on readings: ?1 the session or the
// range's start, ?2 the range's end, ?3 the channel or 0 for all.
std::string selectionWhere(const ExportSelection& selection);
// Binds ?1 … ?3 of selectionWhere; session is the one a Session or LastSession selection means.
void bindSelection(sql::Statement& statement, const ExportSelection& selection, std::int64_t session);

// A WHERE condition on clears that keeps the clears still in force (not undone) in a
// file of layout version.
const char* effectiveClears(int version);

// The text of channel k's log box (index k-1) at the end of session, following
// restored_from back while a box had not been cleared since it was restored (the column
// is absent before version 2). A clear the operator undid is no clear. version is the
// file's layout version. Adds the line count to *lines. Returns an SQLite result code
// (SQLITE_OK).
int sessionBoxes(sqlite3* db, std::int64_t session, int version, std::array<std::string, 5>& boxes,
                 std::uint64_t* lines);

}  // namespace clocktest::record_sql
