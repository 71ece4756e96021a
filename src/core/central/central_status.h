// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How forwarding to the central server stands, and the status area's line that says so.

#include <cstdint>
#include <optional>
#include <string>

#include "core/time/wall_clock.h"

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

}  // namespace clocktest
