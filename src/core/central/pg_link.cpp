// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/central/pg_link.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <cstring>

#include "core/central/central_settings.h"
#include "core/time/timer.h"

namespace clocktest {

namespace {

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::string trimmedMessage(const char* text) {
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

bool succeeded(const pg_result* r) {
    const ExecStatusType status = PQresultStatus(r);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

}  // namespace

void PgResultFree::operator()(pg_result* r) const { PQclear(r); }

void PgLink::close() {
    // Non-blocking by then, so the goodbye to a server that no longer answers cannot wait.
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
}

void PgLink::fail(PgFault fault, std::string message, std::string sqlState) {
    error_.fault = fault;
    error_.sqlState = std::move(sqlState);
    error_.message = secret_.empty() ? std::move(message) : withoutSecrets(std::move(message), secret_);
}

void PgLink::failFromConnection(PgFault fallback) {
    const std::string message = trimmedMessage(conn_ ? PQerrorMessage(conn_) : "out of memory");
    // libpq gives no code for a refused login; its words (and the server's, which libpq
    // passes on) are English whatever the bench's language, as neither is translated here.
    PgFault fault = fallback;
    // "server does not support SSL, but SSL was required", a certificate libpq would not trust.
    if (contains(message, "does not support SSL") || contains(message, "certificate"))
        fault = PgFault::Tls;
    else if (contains(message, "password") || contains(message, "authentication") || contains(message, "pg_hba.conf") ||
        contains(message, "role \""))
        fault = PgFault::Auth;
    else if (contains(message, "database \"") && contains(message, "does not exist"))
        fault = PgFault::NoDatabase;
    else if (contains(message, "too many clients") || contains(message, "connection slots"))
        fault = PgFault::ServerFull;
    else if (contains(message, "shutting down") || contains(message, "starting up") ||
             contains(message, "terminating connection"))
        fault = PgFault::ServerGone;
    fail(fault, message);
}

void PgLink::failFromResult(const pg_result* result) {
    if (!result) {
        failFromConnection(PgFault::ServerGone);
        return;
    }
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    const std::string code = state ? state : "";
    PgFault fault = PgFault::Refused;
    if (code.rfind("28", 0) == 0) fault = PgFault::Auth;
    else if (code == "3D000") fault = PgFault::NoDatabase;
    else if (code == "42501") fault = PgFault::Permission;
    else if (code.rfind("53", 0) == 0) fault = PgFault::ServerFull;
    else if (code.rfind("57P", 0) == 0 || code.rfind("08", 0) == 0) fault = PgFault::ServerGone;
    fail(fault, trimmedMessage(PQresultErrorMessage(result)), code);
}

PgLink::Wait PgLink::waitFor(bool forWrite, std::int64_t deadlineMs) {
    const int sock = conn_ ? PQsocket(conn_) : -1;
    if (sock < 0) return Wait::Failed;
    pollfd fds[2] = {{sock, static_cast<short>(forWrite ? POLLOUT | POLLIN : POLLIN), 0}, {wakeFd_, POLLIN, 0}};
    for (;;) {
        const std::int64_t left = deadlineMs - steadyMs();
        if (left <= 0) return Wait::Timeout;
        const int rc = ::poll(fds, wakeFd_ >= 0 ? 2 : 1, static_cast<int>(left));
        if (rc < 0) {
            if (errno == EINTR) continue;
            return Wait::Failed;
        }
        if (rc == 0) continue;
        if (wakeFd_ >= 0 && fds[1].revents) return Wait::Stopped;
        if (fds[0].revents) return Wait::Ready;
    }
}

bool PgLink::connect(const std::string& url, int timeoutMs) {
    close();
    error_ = {};
    // The URI is expanded in place of dbname; what it sets wins over the name before it.
    const char* keys[] = {"application_name", "dbname", nullptr};
    const char* values[] = {"clocktest", url.c_str(), nullptr};
    conn_ = PQconnectStartParams(keys, values, 1);
    if (!conn_ || PQstatus(conn_) == CONNECTION_BAD) {
        failFromConnection(PgFault::Unreachable);
        close();
        return false;
    }
    const std::int64_t deadline = steadyMs() + timeoutMs;
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK) {
        if (state == PGRES_POLLING_FAILED) {
            failFromConnection(PgFault::Unreachable);
            close();
            return false;
        }
        switch (waitFor(state == PGRES_POLLING_WRITING, deadline)) {
        case Wait::Ready: break;
        case Wait::Timeout:
            fail(PgFault::Timeout, "no answer within " + std::to_string(timeoutMs) + " ms while connecting");
            close();
            return false;
        case Wait::Stopped:
            fail(PgFault::Stopped, "stopped");
            close();
            return false;
        case Wait::Failed:
            failFromConnection(PgFault::Unreachable);
            close();
            return false;
        }
        state = PQconnectPoll(conn_);
    }
    // The server's notices (a NOTICE from CREATE … IF NOT EXISTS, a shutdown's FATAL
    // while idle) would go to standard error; the status line tells what matters.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    if (PQsetnonblocking(conn_, 1) != 0) {
        failFromConnection(PgFault::Unreachable);
        close();
        return false;
    }
    return true;
}

PgResult PgLink::exec(const std::string& sql, const std::vector<const char*>& params, int timeoutMs) {
    error_ = {};
    if (!conn_) {
        fail(PgFault::ServerGone, "not connected");
        return {};
    }
    const std::int64_t deadline = steadyMs() + timeoutMs;
    const auto gaveUp = [&](Wait w) {
        if (w == Wait::Timeout)
            fail(PgFault::Timeout, "no answer within " + std::to_string(timeoutMs) + " ms");
        else if (w == Wait::Stopped)
            fail(PgFault::Stopped, "stopped");
        else
            failFromConnection(PgFault::ServerGone);
        close();
        return PgResult();
    };
    // Without parameters the simple protocol, which also takes a script of several
    // statements (a layout file).
    const int sent = params.empty() ? PQsendQuery(conn_, sql.c_str())
                                    : PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                                                        params.data(), nullptr, nullptr, 0);
    if (!sent) {
        failFromConnection(PgFault::ServerGone);
        close();
        return {};
    }
    // A large batch may not fit the socket's buffer: send the rest as the server reads.
    for (;;) {
        const int flushed = PQflush(conn_);
        if (flushed == 0) break;
        if (flushed < 0) return gaveUp(Wait::Failed);
        const Wait w = waitFor(true, deadline);
        if (w != Wait::Ready) return gaveUp(w);
        if (!PQconsumeInput(conn_)) return gaveUp(Wait::Failed);
    }
    PgResult first;  // the first error, else the last result
    for (;;) {
        while (!PQisBusy(conn_)) {
            pg_result* r = PQgetResult(conn_);
            if (!r) {
                if (first && succeeded(first.get())) return first;
                failFromResult(first.get());
                return {};
            }
            // Once an error came, it is the one kept; later results only follow from it.
            if (!first || succeeded(first.get())) first.reset(r);
            else PQclear(r);
        }
        const Wait w = waitFor(false, deadline);
        if (w != Wait::Ready) return gaveUp(w);
        if (!PQconsumeInput(conn_)) return gaveUp(Wait::Failed);
    }
}

bool PgLink::run(const std::string& sql, const std::vector<const char*>& params, int timeoutMs) {
    return exec(sql, params, timeoutMs) != nullptr;
}

}  // namespace clocktest
