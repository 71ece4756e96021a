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
#include "core/central/central_status.h"
#include "core/sql/sqlite_db.h"
#include "core/time/wall_clock.h"

namespace clocktest {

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
    sql::Database progressDb_;
};

}  // namespace clocktest
