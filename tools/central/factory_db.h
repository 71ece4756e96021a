// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The factory view's side of the central database: a few libpq connections shared by the
// HTTP workers, each read-only, each statement with a deadline. Every value from the
// database arrives as a parameter or leaves as text: no bench-sourced text is ever part of
// a statement.

#include <libpq-fe.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace clocktest::factory {

// The database cannot be reached or refused a statement; what() holds no password.
struct DbError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using Cell = std::optional<std::string>;  // NULL is nullopt
using Rows = std::vector<std::vector<Cell>>;

class Database {
public:
    // url: a libpq connection string. Connections are made when first needed.
    Database(std::string url, int connections, int statementTimeoutMs);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // One statement with text parameters; blocks the calling HTTP worker, never longer
    // than the statement deadline plus the connection's. Throws DbError.
    Rows query(const std::string& sql, const std::vector<std::string>& params = {});

    // Why this role may not be used, or "" when it can only read: a superuser, or one that
    // may insert, update, delete or truncate any table, or create in the database or its
    // public schema, is refused: a view on the factory's record must not be able to
    // change it. Also refuses a database without the central layout 2 or later, or
    // without the step that keeps checks out of the summaries.
    std::string refusal();

    const std::string& label() const { return label_; }

private:
    PGconn* take();
    void give(PGconn* conn, bool broken);

    std::string url_;
    std::string label_;
    int statementTimeoutMs_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<PGconn*> idle_;
    int free_;  // connections that may still be made or taken
};

}  // namespace clocktest::factory
