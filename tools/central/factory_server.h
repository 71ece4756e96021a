// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// clocktest-central: the factory view of the central database. Pages for people (the
// overview, a bench, a unit, capability) and a JSON API for the MES and the packing
// station, over HTTP (cpp-httplib), reading the database through a SELECT-only role.
//
// Security: it listens on 127.0.0.1 unless told otherwise; beyond the loopback every page
// and API call needs the access token (from the settings file, never logged nor shown).
// Every text that came from a bench is escaped where it is written, pages run no inline
// script (a Content-Security-Policy forbids it), and the database role must not be able
// to write.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace httplib {
class Server;
}

namespace clocktest::factory {

class Database;

struct Options {
    std::string dbUrl;                 // libpq connection string
    std::string host = "127.0.0.1";    // where to listen
    int port = 8620;                   // 0: any free port (tests)
    std::string token;                 // required beyond the loopback; empty: none set
    int onlineSeconds = 30;            // a bench silent longer than this is offline
    std::vector<int> shiftStartsMin = {6 * 60, 14 * 60, 22 * 60};  // local minutes of day
    int connections = 4;               // database connections shared by the workers
    int statementTimeoutMs = 5000;
    int threads = 8;                   // HTTP workers
};

// "127.0.0.1:8620", "0.0.0.0:8620", "[::1]:8620", ":8620" (all addresses); nullopt when it
// is none of those.
std::optional<std::pair<std::string, int>> parseListen(const std::string& text);

// True for 127.0.0.0/8, ::1 and localhost: nobody but this computer's users reach it.
bool isLoopback(const std::string& host);

// "06:00,14:00,22:00" as minutes of the day, sorted; nullopt when malformed.
std::optional<std::vector<int>> parseShifts(const std::string& text);

class FactoryServer {
public:
    explicit FactoryServer(Options options);
    ~FactoryServer();
    FactoryServer(const FactoryServer&) = delete;
    FactoryServer& operator=(const FactoryServer&) = delete;

    // Checks the role and binds the port. "" on success, else why it will not serve (in
    // English, for the terminal, without the password or the token).
    std::string prepare();
    // Serves until stop(); from any thread.
    void run();
    void stop();
    int port() const { return port_; }

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

}  // namespace clocktest::factory
