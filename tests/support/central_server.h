// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The throwaway PostgreSQL server scripts/test.d/central starts for the central tests:
// a fresh database per test, plain SQL against it, and the server stopped, started,
// frozen (SIGSTOP) and thawed as a failing server would be.

#include <dirent.h>
#include <libpq-fe.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/record_support.h"

namespace central_test {

inline std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// A blocking libpq connection: tests may wait, the program never does.
class Pg {
public:
    explicit Pg(const std::string& conninfo) : conn_(PQconnectdb(conninfo.c_str())) {
        if (PQstatus(conn_) != CONNECTION_OK) {
            const std::string why = PQerrorMessage(conn_);
            PQfinish(conn_);
            throw std::runtime_error("cannot connect to the test server: " + why);
        }
        PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    }
    ~Pg() { PQfinish(conn_); }
    Pg(const Pg&) = delete;
    Pg& operator=(const Pg&) = delete;

    // Every row as text, NULL as "NULL".
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        PGresult* r = PQexec(conn_, sql.c_str());
        const ExecStatusType status = PQresultStatus(r);
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
            const std::string why = PQresultErrorMessage(r);
            PQclear(r);
            throw std::runtime_error(sql + ": " + why);
        }
        std::vector<std::vector<std::string>> out;
        for (int i = 0; i < PQntuples(r); ++i) {
            std::vector<std::string> row;
            for (int j = 0; j < PQnfields(r); ++j) row.push_back(PQgetisnull(r, i, j) ? "NULL" : PQgetvalue(r, i, j));
            out.push_back(std::move(row));
        }
        PQclear(r);
        return out;
    }
    std::string value(const std::string& sql) {
        const auto r = rows(sql);
        return r.empty() || r[0].empty() ? "" : r[0][0];
    }
    void exec(const std::string& sql) { rows(sql); }

private:
    PGconn* conn_;
};

// The server scripts/test.d/central started; available() is false when the tests run
// without it, and why() says how to run them.
struct Server {
    static bool available() { return !env("CLOCKTEST_TEST_PG").empty(); }
    static std::string why() {
        return "CLOCKTEST_TEST_PG is not set: run the central tests through scripts/test.d/central, which starts "
               "a throwaway PostgreSQL server";
    }
    static std::string admin() { return env("CLOCKTEST_TEST_PG"); }

    // A new, empty database; its libpq connection string.
    static std::string freshDatabase(const std::string& name) {
        Pg pg(admin());
        pg.exec("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
        pg.exec("CREATE DATABASE " + name);
        std::string conninfo = admin();
        conninfo.replace(conninfo.find("dbname=postgres"), 15, "dbname=" + name);
        return conninfo;
    }
    static std::string asUser(std::string conninfo, const std::string& user) {
        return conninfo.replace(conninfo.find("user=clocktest_admin"), 20, "user=" + user);
    }

    static bool run(const char* commandVariable) {
        const std::string command = env(commandVariable) + " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }
    static bool stop() { return run("CLOCKTEST_PG_STOP"); }
    static bool start() { return run("CLOCKTEST_PG_START"); }

    // The server and every process it started, as SIGSTOP leaves a server that hangs:
    // connections stay open and nothing answers.
    static std::vector<pid_t> processes() {
        std::ifstream pidFile(env("CLOCKTEST_PG_DATA") + "/postmaster.pid");
        pid_t postmaster = 0;
        pidFile >> postmaster;
        std::vector<pid_t> out;
        if (postmaster <= 0) return out;
        out.push_back(postmaster);
        DIR* proc = ::opendir("/proc");
        while (dirent* e = proc ? ::readdir(proc) : nullptr) {
            const pid_t pid = std::atoi(e->d_name);
            if (pid <= 0) continue;
            std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
            std::string line;
            std::getline(stat, line);
            const auto close = line.rfind(')');
            if (close == std::string::npos) continue;
            char state = 0;
            pid_t parent = 0;
            if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == postmaster)
                out.push_back(pid);
        }
        if (proc) ::closedir(proc);
        return out;
    }
    static void freeze() {
        // Twice: a process the server started while the first round went is caught then.
        for (int round = 0; round < 2; ++round)
            for (pid_t p : processes()) ::kill(p, SIGSTOP);
    }
    static void thaw() {
        for (pid_t p : processes()) ::kill(p, SIGCONT);
    }
};

// The readings of a bench as both sides hold them, one line each, in order.
std::vector<std::string> localReadings(const std::filesystem::path& file) {
    record_test::Db db(file);
    std::vector<std::string> out;
    for (const auto& r : db.rows("SELECT session, seq, utc_ms, utc_offset_min, channel, sign_byte, count, mode, text, "
                                 "CAST(round(value * 1000000) AS INTEGER), limit_text, verdict, coalesce(unit_serial, 'NULL'), backlog, "
                                 "coalesce(bench_flag, 'NULL'), coalesce(CAST(round(check_bias * 1000000) AS INTEGER), 'NULL') "
                                 "FROM readings "
                                 "ORDER BY session, seq")) {
        std::string line;
        for (const auto& f : r) line += f + "|";
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> serverReadings(Pg& pg, const std::string& bench) {
    std::vector<std::string> out;
    for (const auto& r : pg.rows("SELECT session, seq, utc_ms, utc_offset_min, channel, sign_byte, count, mode, text, "
                                 "round(value * 1000000)::bigint, limit_text, verdict, coalesce(unit_serial, 'NULL'), backlog::int, "
                                 "coalesce(bench_flag, 'NULL'), coalesce(round(check_bias * 1000000)::bigint::text, 'NULL') "
                                 "FROM readings "
                                 "WHERE bench = '" +
                                 bench + "' ORDER BY session, seq")) {
        std::string line;
        for (const auto& f : r) line += f + "|";
        out.push_back(line);
    }
    return out;
}

// "" when both sides hold the same lines, else the first line that differs.
inline std::string firstDifference(const std::vector<std::string>& server, const std::vector<std::string>& local) {
    for (std::size_t i = 0; i < std::max(server.size(), local.size()); ++i) {
        const std::string s = i < server.size() ? server[i] : "(none)";
        const std::string l = i < local.size() ? local[i] : "(none)";
        if (s != l)
            return "line " + std::to_string(i) + " of " + std::to_string(server.size()) + " on the server, " +
                   std::to_string(local.size()) + " in the record: server " + s + ", record " + l;
    }
    return {};
}

}  // namespace central_test
