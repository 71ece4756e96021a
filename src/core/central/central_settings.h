// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Where a bench forwards its record, and who the bench is. A central server is named by a
// libpq connection URI (or key=value string) in CLOCKTEST_CENTRAL or in
//
//   [central]
//   url=postgresql://bench@db.example/clocks?sslmode=verify-full
//   bench_id=line2-bench07      ; optional, else /etc/machine-id
//   bench_name=二线七号台        ; optional, else the host name
//
// of the settings file (the environment wins). Without either, nothing is forwarded and
// nothing else changes. Passwords come from the URI, ~/.pgpass or PGPASSFILE, as libpq
// reads them; they never go into anything shown: serverLabel() is what the window shows.

#include <cstdint>
#include <optional>
#include <string>

namespace clocktest {

class ConfigFile;

struct CentralSettings {
    std::string url;        // handed to libpq as is; may hold a password
    std::string benchId;    // stable across restarts: rows on the server carry it
    std::string benchName;  // readable, e.g. the host name
    // How long a step may take before the server counts as not answering: a server
    // stopped with SIGSTOP or a network that drops packets costs at most this, in ms.
    int connectTimeoutMs = 10000;
    int queryTimeoutMs = 15000;
    // Pauses between attempts after a failure grow from 1 s to this, in ms.
    int maxRetryMs = 10000;
    // How often a forwarder that is up to date looks at the local record again, in ms.
    int pollMs = 200;
    // Readings per transaction on the server.
    int batchReadings = 1000;
    // How often a bench with nothing to send marks itself as running on the server
    // (benches.last_seen), in ms: the factory view counts a bench silent for three of
    // these as offline.
    int heartbeatMs = 10000;
};

// The central server the bench is told of, or none: the environment's CLOCKTEST_CENTRAL
// (pass getenv's value) wins over [central] url=. An empty URI means none. The bench's id
// and name come from the settings, else from machineIdFile and hostName.
std::optional<CentralSettings> centralSettings(const char* environmentUrl, const ConfigFile& config,
                                               const std::string& machineIdFile = "/etc/machine-id",
                                               const std::string& hostName = {});

// The settings as this program reads them at start: CLOCKTEST_CENTRAL, then the settings
// file at its default place, the machine id and the host name.
std::optional<CentralSettings> centralSettingsFromEnvironment();

// What may be shown of a connection string: "user@host:port/dbname", with the parts the
// string leaves out left out. Never the password or any other option. A string libpq
// cannot read gives "" and, when why is given, the reason (without the string's text).
// A string without a host names the local server localHost: the forwarder keys its
// progress by this label, so that key keeps the Chinese word whatever the language.
std::string serverLabel(const std::string& url, std::string* why = nullptr, const std::string& localHost = "本机");

// Removes the URI's password from a message, should a message ever quote it.
std::string withoutSecrets(std::string message, const std::string& url);

}  // namespace clocktest
