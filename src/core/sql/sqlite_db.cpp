// SPDX-License-Identifier: GPL-3.0-or-later
// The RAII connection and statement over SQLite's C API (sqlite_db.h).
#include "core/sql/sqlite_db.h"

#include <sqlite3.h>

#include <climits>
#include <utility>

namespace clocktest::sql {

// The source is left null, so its destructor's close() hands SQLite a null handle, which it
// ignores.
Database::Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
    // Without this test a self-move would close the connection it is meant to keep.
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

int Database::open(const std::filesystem::path& file, int flags) {
    // sqlite3_open_v2 overwrites db_, so a connection still held here would be lost unclosed.
    close();
    return sqlite3_open_v2(file.c_str(), &db_, flags, nullptr);
}

void Database::close() {
    // The last connection to a WAL file checkpoints it into the file and removes it.
    sqlite3_close(db_);
    db_ = nullptr;
}

sqlite3* Database::release() { return std::exchange(db_, nullptr); }

int Database::exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

void Database::busyTimeout(int ms) { sqlite3_busy_timeout(db_, ms); }

std::string Database::error(int rc) const {
    if (db_) return sqlite3_errmsg(db_);
    return rc != 0 ? sqlite3_errstr(rc) : "cannot open";
}

int userVersion(sqlite3* db) {
    Statement s(db, "PRAGMA user_version");
    // A failed prepare and a step that yields no row both end as -1; the step runs only on a
    // statement that prepared.
    return s.prepared() && s.step() == SQLITE_ROW ? s.integer(0) : -1;
}

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), rc_(other.rc_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        finalize();
        stmt_ = std::exchange(other.stmt_, nullptr);
        rc_ = other.rc_;
    }
    return *this;
}

int Statement::prepare(sqlite3* db, std::string_view sql, unsigned prepareFlags) {
    // Lets one object be prepared again without leaking its old statement; on an early return
    // below, prepared() is then false.
    finalize();
    // A longer size would not fit the int parameter, and SQLite takes a negative length as "read
    // up to the NUL", which a string_view need not have.
    if (sql.size() > static_cast<std::size_t>(INT_MAX)) return rc_ = SQLITE_TOOBIG;
    rc_ = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), prepareFlags, &stmt_, nullptr);
    if (rc_ == SQLITE_OK && !stmt_) rc_ = SQLITE_MISUSE;  // an empty text prepares to nothing
    return rc_;
}

void Statement::finalize() {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
}

void Statement::bind(int i, std::int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
// With only the int64 and double overloads, a call with a plain int would be ambiguous.
void Statement::bind(int i, int v) { sqlite3_bind_int(stmt_, i, v); }
void Statement::bind(int i, double v) { sqlite3_bind_double(stmt_, i, v); }
void Statement::bindText(int i, std::string_view text) {
    // A view whose data pointer is null binds NULL, not an empty text.
    sqlite3_bind_text64(stmt_, i, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}
void Statement::bindTextCopy(int i, std::string_view text) {
    sqlite3_bind_text64(stmt_, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}
void Statement::bindNull(int i) { sqlite3_bind_null(stmt_, i); }

int Statement::step() { return rc_ = sqlite3_step(stmt_); }

int Statement::run() {
    const int rc = step();
    // The reset ends the statement's execution, so it keeps no lock or implicit transaction open;
    // the step's own code is what the caller gets. Bindings survive until clearBindings() or a new
    // bind.
    reset();
    return rc_ = rc;
}

void Statement::reset() { sqlite3_reset(stmt_); }
void Statement::clearBindings() { sqlite3_clear_bindings(stmt_); }

bool Statement::isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
std::int64_t Statement::int64(int col) const { return sqlite3_column_int64(stmt_, col); }
int Statement::integer(int col) const { return sqlite3_column_int(stmt_, col); }
double Statement::real(int col) const { return sqlite3_column_double(stmt_, col); }
std::string_view Statement::text(int col) const { return columnText(stmt_, col); }

std::optional<std::int64_t> Statement::optionalInt64(int col) const {
    // SQLite reads NULL as 0, which int64() alone cannot tell from a stored 0.
    if (isNull(col)) return std::nullopt;
    return int64(col);
}

std::optional<double> Statement::optionalReal(int col) const {
    if (isNull(col)) return std::nullopt;
    return real(col);
}

std::string_view columnText(sqlite3_stmt* s, int col) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
    // The length is asked for after sqlite3_column_text, which may convert the value to UTF-8 and
    // so change its byte count.
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(s, col))) : std::string_view();
}

}  // namespace clocktest::sql
