// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/record/past_checks.h"

#include <sqlite3.h>

#include <cstdint>
#include <string_view>
#include <system_error>

#include "core/record/record_sql.h"
#include "core/record/record_store.h"

namespace clocktest {

namespace {

// Reads each channel's latest bench check and latest passing check from the SQLite record, and
// hands them to the verifier in a separate step. The layout version is tested first; then two
// prepared statements are run once per channel, reset and bound anew each time. The small owners
// release in reverse order of declaration, so the statements are finalized before their connection
// closes.
struct Db {
    sqlite3* db = nullptr;
    ~Db() { sqlite3_close(db); }
};

struct Stmt {
    sqlite3_stmt* s = nullptr;
    ~Stmt() { sqlite3_finalize(s); }
};

std::string columnText(sqlite3_stmt* s, int i) {
    const unsigned char* t = sqlite3_column_text(s, i);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(s, i)))
             : std::string();
}

// Any other caption, including the empty text that columnText makes of a NULL, is taken as PPM.
MeasureMode modeOfCaption(std::string_view caption) {
    if (caption == "S/D") return MeasureMode::SecondsPerDay;
    if (caption == "S/M") return MeasureMode::SecondsPerMonth;
    return MeasureMode::Ppm;
}

// Channels already read stay filled in past, so ok decides whether the result counts. The message
// is copied here while the caller's Db still holds the connection open.
PastChecks failed(PastChecks past, sqlite3* db, const std::filesystem::path& file) {
    past.ok = false;
    past.error = file.string() + ": " + (db ? sqlite3_errmsg(db) : "cannot be opened");
    return past;
}

}  // namespace

PastChecks readPastChecks(const std::filesystem::path& database, const ReferenceRegistry& registry) {
    PastChecks past;
    std::error_code ec;
    if (!std::filesystem::exists(database, ec)) {
        past.ok = true;
        return past;
    }
    if (!std::filesystem::is_regular_file(database, ec)) {
        past.error = database.string() + ": not a regular file";
        return past;
    }
    Db db;
    // SQLite leaves a handle even when opening fails, except when it cannot allocate one. The
    // error text is read from that handle, and Db closes it either way.
    if (sqlite3_open_v2(database.c_str(), &db.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return failed(std::move(past), db.db, database);
    // The window's writer commits often and briefly.
    sqlite3_busy_timeout(db.db, 2000);
    int version = -1;
    {
        Stmt v;
        if (sqlite3_prepare_v2(db.db, "PRAGMA user_version", -1, &v.s, nullptr) != SQLITE_OK ||
            sqlite3_step(v.s) != SQLITE_ROW)
            return failed(std::move(past), db.db, database);
        version = sqlite3_column_int(v.s, 0);
    }
    if (version > RecordStore::kSchemaVersion) {
        past.error = database.string() + ": written by a newer clocktest (layout version " + std::to_string(version) + ")";
        return past;
    }
    // This test has to come before the prepares: the queries below name the bench columns, and on
    // an older layout they would turn a record without checks into an error.
    if (version < record_sql::kBenchFlagVersion) {
        past.ok = true;
        return past;
    }
    // The index's own condition, word for word, lets SQLite use it (a partial index serves
    // only a query whose WHERE names its condition); ties in time go to the later reading.
    static constexpr const char* kLast =
        "SELECT utc_ms, utc_offset_min, coalesce(unit_serial, ''), mode, check_bias, limit_text, bench_flag "
        "FROM readings WHERE bench_flag IN ('check_pass', 'check_fail') AND channel = ?1 "
        "ORDER BY utc_ms DESC, session DESC, seq DESC LIMIT 1";
    static constexpr const char* kLastPass =
        "SELECT utc_ms, utc_offset_min FROM readings "
        "WHERE bench_flag IN ('check_pass', 'check_fail') AND bench_flag = 'check_pass' AND channel = ?1 "
        "ORDER BY utc_ms DESC, session DESC, seq DESC LIMIT 1";
    Stmt last, pass;
    if (sqlite3_prepare_v2(db.db, kLast, -1, &last.s, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db.db, kLastPass, -1, &pass.s, nullptr) != SQLITE_OK)
        return failed(std::move(past), db.db, database);
    for (int k = 1; k <= BenchVerifier::kChannels; ++k) {
        const auto i = static_cast<std::size_t>(k - 1);
        // A statement that has returned a row refuses new bindings until it is reset, so the reset
        // comes before the bind. For channel 1 it has nothing to undo.
        sqlite3_reset(last.s);
        sqlite3_bind_int(last.s, 1, k);
        int rc = sqlite3_step(last.s);
        if (rc == SQLITE_ROW) {
            CheckResult c;
            c.time = {sqlite3_column_int64(last.s, 0), sqlite3_column_int(last.s, 1)};
            c.reference = columnText(last.s, 2);
            c.mode = modeOfCaption(columnText(last.s, 3));
            c.bias = sqlite3_column_double(last.s, 4);
            c.allowed = allowedBias(registry.rules, columnText(last.s, 5));
            // Overdue is judged at the moment of the check, not at the time of this read. With no
            // such reference in the registry, the field keeps its default.
            if (const ReferenceClock* ref = registry.find(c.reference))
                c.referenceOverdue = ref->overdue(c.time.utcMs, c.time.utcOffsetMin);
            // The verdict comes from the stored flag, not from comparing bias with allowed: a
            // check stored as check_pass stays passed even if the present rules allow less.
            c.pass = columnText(last.s, 6) == benchFlagText(BenchFlag::CheckPass);
            past.last[i] = std::move(c);
        } else if (rc != SQLITE_DONE) {
            return failed(std::move(past), db.db, database);
        }
        // The two lookups can find different rows: with a pass at 09:00 and a failure at 10:00,
        // last is the failure and lastPass is 09:00. SQLITE_DONE without a row leaves the entry
        // empty and is no error.
        sqlite3_reset(pass.s);
        sqlite3_bind_int(pass.s, 1, k);
        rc = sqlite3_step(pass.s);
        if (rc == SQLITE_ROW) past.lastPass[i] = WallTime{sqlite3_column_int64(pass.s, 0), sqlite3_column_int(pass.s, 1)};
        else if (rc != SQLITE_DONE) return failed(std::move(past), db.db, database);
    }
    past.ok = true;
    return past;
}

void restorePastChecks(BenchVerifier& verifier, const PastChecks& past) {
    for (int k = 1; k <= BenchVerifier::kChannels; ++k) {
        const auto i = static_cast<std::size_t>(k - 1);
        verifier.restore(k, past.last[i], past.lastPass[i]);
    }
}

}  // namespace clocktest
