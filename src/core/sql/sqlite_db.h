// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The one way this program talks to SQLite: a connection and a prepared statement that
// close themselves, binding, stepping, reading columns and the error text. A thin layer
// over the C API: result codes pass through unchanged (SQLITE_ROW, SQLITE_DONE, SQLITE_BUSY
// with its extended codes), so every caller keeps its own busy and retry policy.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace clocktest::sql {

// PRAGMA user_version of a connection, or -1 when it cannot be read.
int userVersion(sqlite3* db);

// An open connection, closed when it goes.
class Database {
public:
    Database() = default;
    // Takes over a connection someone else opened (null: none).
    explicit Database(sqlite3* adopted) : db_(adopted) {}
    ~Database() { close(); }
    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // sqlite3_open_v2 with these SQLITE_OPEN_* flags. On failure the connection is kept
    // (when SQLite made one) so that error() can say why; close() ends it.
    int open(const std::filesystem::path& file, int flags);
    // Closes what is open; statements must have gone first.
    void close();
    sqlite3* get() const { return db_; }
    sqlite3* release();
    explicit operator bool() const { return db_ != nullptr; }

    // sqlite3_exec without a callback.
    int exec(const char* sql);
    int exec(const std::string& sql) { return exec(sql.c_str()); }
    void busyTimeout(int ms);
    // sqlite3_errmsg, or for no connection the text of rc.
    std::string error(int rc = 0) const;
    int userVersion() const { return sql::userVersion(db_); }

private:
    sqlite3* db_ = nullptr;
};

// A prepared statement, finalized when it goes. Text bound with bindText must outlive the
// step that uses it (it is not copied: the record's writer binds each reading's text).
class Statement {
public:
    Statement() = default;
    // Prepares at once; prepared() and rc() say how that went.
    Statement(sqlite3* db, std::string_view sql, unsigned prepareFlags = 0) { prepare(db, sql, prepareFlags); }
    ~Statement() { finalize(); }
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // sqlite3_prepare_v3 (SQLITE_PREPARE_* flags); returns and keeps the result code.
    int prepare(sqlite3* db, std::string_view sql, unsigned prepareFlags = 0);
    void finalize();
    bool prepared() const { return stmt_ != nullptr; }
    int rc() const { return rc_; }
    sqlite3_stmt* get() const { return stmt_; }

    void bind(int i, std::int64_t v);
    void bind(int i, int v);
    void bind(int i, double v);
    void bindText(int i, std::string_view text);
    // Copied: for a text that dies before the step.
    void bindTextCopy(int i, std::string_view text);
    void bindNull(int i);

    // sqlite3_step; the code is also kept in rc().
    int step();
    // Steps once and resets, for a statement that returns no row: SQLITE_DONE on success.
    int run();
    void reset();
    void clearBindings();

    bool isNull(int col) const;
    std::int64_t int64(int col) const;
    int integer(int col) const;
    double real(int col) const;
    // Valid until the next step, reset or finalize; empty for NULL.
    std::string_view text(int col) const;
    std::optional<std::int64_t> optionalInt64(int col) const;
    std::optional<double> optionalReal(int col) const;

private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = 0;
};

// Column text of any statement, empty for NULL (valid until its next step).
std::string_view columnText(sqlite3_stmt* s, int col);

}  // namespace clocktest::sql
