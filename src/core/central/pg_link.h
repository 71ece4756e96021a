// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One libpq connection driven without ever blocking: every wait is a poll() with a
// deadline that also watches a wake-up descriptor, so a server that stops answering (a
// SIGSTOPped server, a network that drops packets) costs at most the deadline, and a
// stop request ends any wait at once. For the forwarder's worker thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

namespace clocktest {

enum class PgFault {
    None,
    Unreachable,   // no server there, refused, not running, no route
    Timeout,       // no answer within the deadline
    Auth,          // login refused: user, password, pg_hba
    NoDatabase,    // the database does not exist
    Permission,    // the user may not create or write the tables
    ServerFull,    // disk full, too many connections, out of memory
    ServerGone,    // shut down or restarted during the work, the connection broke
    Refused,       // anything else the server refused (SQLSTATE in the detail)
    Tls,           // an encrypted connection was asked for and could not be made
    Stopped,       // the wait was ended by the wake-up descriptor's stop
};

struct PgError {
    PgFault fault = PgFault::None;
    std::string sqlState;  // the server's code, e.g. 28P01; empty for connection trouble
    std::string message;   // libpq's or the server's words, English, without secrets
};

struct PgResultFree {
    void operator()(pg_result* r) const;
};
using PgResult = std::unique_ptr<pg_result, PgResultFree>;

class PgLink {
public:
    // wakeFd: readable when the owner wants every wait to end (see Stopped).
    explicit PgLink(int wakeFd) : wakeFd_(wakeFd) {}
    ~PgLink() { close(); }
    PgLink(const PgLink&) = delete;
    PgLink& operator=(const PgLink&) = delete;

    // Connects within timeoutMs. url is any libpq connection string.
    bool connect(const std::string& url, int timeoutMs);
    bool connected() const { return conn_ != nullptr; }
    void close();

    // Runs one statement with text parameters (nullptr for NULL), or without parameters a
    // script of statements, and waits up to timeoutMs
    // for its result. On a timeout or a broken connection the connection is closed: a
    // late answer can then never be taken for the next statement's.
    PgResult exec(const std::string& sql, const std::vector<const char*>& params, int timeoutMs);
    // exec() for statements whose result is only success or failure.
    bool run(const std::string& sql, const std::vector<const char*>& params, int timeoutMs);

    const PgError& error() const { return error_; }
    // Removes this text (the connection string) from every message kept.
    void setSecret(std::string url) { secret_ = std::move(url); }

private:
    enum class Wait { Ready, Timeout, Stopped, Failed };
    Wait waitFor(bool forWrite, std::int64_t deadlineMs);
    void fail(PgFault fault, std::string message, std::string sqlState = {});
    void failFromResult(const pg_result* result);
    void failFromConnection(PgFault fallback);

    int wakeFd_;
    pg_conn* conn_ = nullptr;
    PgError error_;
    std::string secret_;
};

}  // namespace clocktest
