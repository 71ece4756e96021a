// SPDX-License-Identifier: GPL-3.0-or-later
#include "central/factory_db.h"

#include <chrono>

#include "core/central/central_settings.h"

namespace clocktest::factory {

namespace {

// libpq's words without the connection string's secrets, on one line.
std::string reason(const char* message, const std::string& url) {
    std::string m = withoutSecrets(message ? message : "", url);
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    for (char& c : m)
        if (c == '\n') c = ' ';
    return m;
}

}  // namespace

Database::Database(std::string url, int connections, int statementTimeoutMs)
    : url_(std::move(url)), label_(serverLabel(url_)), statementTimeoutMs_(statementTimeoutMs), free_(connections) {}

Database::~Database() {
    for (PGconn* c : idle_) PQfinish(c);
}

PGconn* Database::take() {
    {
        std::unique_lock lock(mutex_);
        // A request waits for a connection at most as long as a statement may take.
        if (!freed_.wait_for(lock, std::chrono::milliseconds(statementTimeoutMs_), [&] { return free_ > 0; }))
            throw DbError("all database connections are busy");
        --free_;
        if (!idle_.empty()) {
            PGconn* c = idle_.back();
            idle_.pop_back();
            return c;
        }
    }
    // Every statement of this program only reads, and the server is told so: even a role
    // that could write cannot through this connection. No JIT: the statements read a few
    // thousand rows through indexes, where compiling them costs a second and saves nothing
    // (the planner's row estimates for the per-bench lookups are far too high).
    const std::string options =
        "-c default_transaction_read_only=on -c jit=off -c statement_timeout=" + std::to_string(statementTimeoutMs_);
    const char* keys[] = {"dbname", "connect_timeout", "application_name", "options", nullptr};
    const char* values[] = {url_.c_str(), "5", "clocktest-central", options.c_str(), nullptr};
    PGconn* c = PQconnectdbParams(keys, values, 1);
    if (PQstatus(c) != CONNECTION_OK) {
        const std::string why = reason(PQerrorMessage(c), url_);
        PQfinish(c);
        give(nullptr, true);
        throw DbError("cannot connect to the central database: " + why);
    }
    PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
    return c;
}

void Database::give(PGconn* conn, bool broken) {
    std::lock_guard lock(mutex_);
    if (conn && (broken || PQstatus(conn) != CONNECTION_OK))
        PQfinish(conn);
    else if (conn)
        idle_.push_back(conn);
    ++free_;
    freed_.notify_one();
}

Rows Database::query(const std::string& sql, const std::vector<std::string>& params) {
    PGconn* c = take();
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params) values.push_back(p.c_str());
    PGresult* r = PQexecParams(c, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                               nullptr, 0);
    const ExecStatusType status = PQresultStatus(r);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        const std::string why = reason(r ? PQresultErrorMessage(r) : PQerrorMessage(c), url_);
        PQclear(r);
        give(c, PQstatus(c) != CONNECTION_OK);
        throw DbError(why);
    }
    Rows rows;
    const int n = PQntuples(r), m = PQnfields(r);
    rows.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        auto& row = rows.emplace_back();
        row.reserve(static_cast<std::size_t>(m));
        for (int j = 0; j < m; ++j) {
            if (PQgetisnull(r, i, j))
                row.emplace_back();
            else
                row.emplace_back(std::string(PQgetvalue(r, i, j), static_cast<std::size_t>(PQgetlength(r, i, j))));
        }
    }
    PQclear(r);
    give(c, false);
    return rows;
}

std::string Database::refusal() {
    const Rows who = query(
        "SELECT current_user, (SELECT rolsuper FROM pg_roles WHERE rolname = current_user), "
        "has_database_privilege(current_database(), 'CREATE'), has_schema_privilege('public', 'CREATE'), "
        "(SELECT string_agg(n.nspname || '.' || c.relname, ', ' ORDER BY c.relname) FROM pg_class c "
        " JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f') "
        " AND n.nspname NOT IN ('pg_catalog', 'information_schema') AND n.nspname NOT LIKE 'pg\\_%' "
        " AND has_table_privilege(c.oid, 'INSERT, UPDATE, DELETE, TRUNCATE')), "
        "to_regclass('schema_version') IS NOT NULL");
    const auto& w = who.at(0);
    const std::string user = w[0].value_or("?");
    if (w[1].value_or("f") == "t") return "the role " + user + " is a superuser";
    if (w[4]) return "the role " + user + " may change these tables: " + *w[4];
    if (w[2].value_or("f") == "t") return "the role " + user + " may create schemas in the database";
    if (w[3].value_or("f") == "t") return "the role " + user + " may create tables in the schema public";
    if (w[5].value_or("f") != "t") return "the database holds no central layout yet: no bench has forwarded to it";
    const Rows version = query("SELECT coalesce(max(version), 0) FROM schema_version");
    if (std::stoi(version.at(0).at(0).value_or("0")) < 2)
        return "the central layout is version " + version.at(0).at(0).value_or("0") +
               "; the factory view needs version 2 or later, which a bench of this release creates when it next forwards";
    // Before the layout that keeps checks of reference clocks apart the summaries count
    // them as units: every yield and capability figure would be wrong.
    if (query("SELECT to_regclass('bench_check_day') IS NOT NULL").at(0).at(0).value_or("f") != "t")
        return "the central layout is version " + version.at(0).at(0).value_or("0") +
               ", whose summaries count the checks of reference clocks as units; the factory view needs the layout "
               "that keeps them apart (0006_checks_apart.sql), which a bench of this release creates when it next forwards";
    return {};
}

}  // namespace clocktest::factory
