// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Forwards the local record to the central PostgreSQL server. The local record is the
// outbox: a worker thread reads it through its own SQLite connection (the WAL lets it read
// while the window writes) and sends, in order, each session's row, then its readings and
// clears, one server transaction per batch. The server keys a reading by (bench, session,
// seq) and ignores one it already has, so a batch sent again after a lost confirmation
// never doubles. What the server confirmed is remembered in the record's forwarding table,
// written by saveProgress() on the window's thread, so after the network, the server or
// the program was down forwarding resumes where it stopped.
//
// The window never waits on the network: it only copies a status snapshot. Every wait of
// the worker has a deadline (CentralSettings), so a stopped server or a network that drops
// packets costs a late batch, never a late reading on screen.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/central/central_settings.h"
#include "core/time/wall_clock.h"

struct sqlite3;

namespace clocktest {

enum class CentralState {
    Off,       // no server configured
    Starting,  // not yet in touch with the server
    UpToDate,  // everything recorded is on the server
    Behind,    // readings are on their way
    Failing,   // the server cannot be reached or refuses: see fault
};

enum class CentralFault {
    None,
    LocalRecord,   // the local record cannot be read
    BadAddress,    // libpq cannot read the connection string
    Unreachable,   // no server there, refused, not running
    Timeout,       // the server did not answer in time
    Auth,          // login refused
    NoDatabase,    // the database named does not exist
    Permission,    // the user may not create or write the tables
    ServerFull,    // disk full, too many connections
    ServerGone,    // shut down or restarted, the connection broke
    Refused,       // anything else the server refused
    NewerSchema,   // the server's tables were made by a newer program
    SessionClash,  // the server holds this bench's session number from another record file
    Tls,           // the settings ask for an encrypted connection the server does not give
};

struct CentralStatus {
    CentralState state = CentralState::Off;
    std::string server;  // "user@host:port/dbname": never a password
    CentralFault fault = CentralFault::None;
    std::string detail;      // libpq's or the server's words, English, without secrets
    std::string sqlState;    // the server's code for a refusal
    std::uint64_t behind = 0;               // readings recorded but not yet on the server
    std::optional<WallTime> behindSince;    // when the oldest of them was taken
    std::uint64_t forwarded = 0;            // readings the server took this run
    std::uint64_t alreadyThere = 0;         // readings sent again that the server already had
    // Readings the server refused for what they hold (kept in the local record's
    // forwarding_refused with its words, never sent again), and the latest refusal's code.
    std::uint64_t refused = 0;
    std::string refusedSqlState;
};

// The status area's line, in Chinese, e.g. "中央数据库 bench@db:5432/clocks：已全部转发".
std::string centralStatusText(const CentralStatus& status);

class CentralForwarder {
public:
    // recordFile: the local record (RecordStore::filePath()), already at layout 5 or later.
    CentralForwarder(CentralSettings settings, std::filesystem::path recordFile);
    // Stops the worker; see stop().
    ~CentralForwarder();
    CentralForwarder(const CentralForwarder&) = delete;
    CentralForwarder& operator=(const CentralForwarder&) = delete;

    void start();
    // Ends every wait of the worker at once and joins it. A worker stuck in a host-name
    // lookup (the one call libpq cannot interrupt) is left to finish on its own after
    // 1 s, holding nothing of this object's.
    void stop();

    // A copy of the worker's latest status; any thread.
    CentralStatus status() const;

    // On the thread that writes the record, between its batches: remembers what the
    // server confirmed since the last call. Never waits: a record busy at that moment is
    // tried again at the next call. Returns false when something is still to be saved.
    bool saveProgress();

    // The key of this server and bench in the record's forwarding table.
    const std::string& target() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::thread worker_;
    sqlite3* progressDb_ = nullptr;
};

}  // namespace clocktest
