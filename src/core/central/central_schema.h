// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The central database's layout: data/central/NNNN_*.sql, compiled in by the build. Step
// k (from 1) takes the database from version k-1 to k; schema_version on the server holds
// the versions applied.

namespace clocktest {

struct CentralSchemaStep {
    const char* file;  // e.g. "0001_schema.sql"
    const char* sql;
};

extern const CentralSchemaStep kCentralSchemaSteps[];
extern const int kCentralSchemaVersion;  // the number of steps

}  // namespace clocktest
