// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/temp_dir.h"

// Helpers for the measurement record's tests: a scratch directory, readings, plain SQL
// against the file, and a CSV reader independent of the exporter.

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/acquisition/reading_decoder.h"
#include "core/record/record_store.h"

namespace record_test {

namespace fs = std::filesystem;

class TempDir : public clocktest::testing::TempDir {
public:
    TempDir() : clocktest::testing::TempDir("record_test") {}
};

inline std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A plain connection to a record file, for looking at what the store wrote.
class Db {
public:
    explicit Db(const fs::path& path, bool readOnly = true) {
        if (sqlite3_open_v2(path.c_str(), &db_, readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path.string());
    }
    ~Db() { sqlite3_close(db_); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    void exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            std::string text = message ? message : "?";
            sqlite3_free(message);
            throw std::runtime_error(sql + ": " + text);
        }
    }

    // Every row as text, NULL as "NULL".
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
            throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
        std::vector<std::vector<std::string>> out;
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(s); ++i) {
                const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
                row.push_back(t ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : "NULL");
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(s);
        if (rc != SQLITE_DONE) throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
        return out;
    }

    std::string value(const std::string& sql) {
        const auto r = rows(sql);
        return r.empty() || r[0].empty() ? "" : r[0][0];
    }

private:
    sqlite3* db_ = nullptr;
};

// Every row of one query on a record file, read through a connection of its own as any
// other tool would read it; none when the file cannot be read (not there yet).
inline std::vector<std::vector<std::string>> query(const fs::path& path, const std::string& sql) {
    try {
        return Db(path).rows(sql);
    } catch (const std::runtime_error&) {
        return {};
    }
}

// The window's record is committed on a writer thread of its own: asks until sql gives
// expected, or 30 s have gone (only to end a hang; no timing is judged), and returns the
// last answer.
inline std::vector<std::vector<std::string>> queryUntil(const fs::path& path, const std::string& sql,
                                                        const std::vector<std::vector<std::string>>& expected) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<std::vector<std::string>> got = query(path, sql);
    while (got != expected && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::yield();
        got = query(path, sql);
    }
    return got;
}

// The smallest count whose shown magnitude in mode is magnitude ("0.5"), as a unit would
// send it; none when no count shows it.
inline std::optional<std::uint16_t> countShowing(clocktest::MeasureMode mode, const std::string& magnitude) {
    static std::map<std::pair<clocktest::MeasureMode, std::string>, std::optional<std::uint16_t>> known;
    const auto [it, added] = known.try_emplace({mode, magnitude});
    if (added)
        for (int c = 0; c <= 39999; ++c)
            if (clocktest::magnitudeText(static_cast<std::uint16_t>(c), mode) == magnitude) {
                it->second = static_cast<std::uint16_t>(c);
                break;
            }
    return it->second;
}

// A reading as the window records it for a shown text: the frame's sign byte (1 for +)
// and the smallest count that shows the text.
inline clocktest::RecordedReading reading(std::int64_t utcMs, int channel, std::string text,
                                          clocktest::Verdict verdict = clocktest::Verdict::Pass,
                                          clocktest::MeasureMode mode = clocktest::MeasureMode::Ppm,
                                          std::string limit = "20", int offsetMin = 480) {
    const double value = std::stod(text);
    const auto count = countShowing(mode, text.substr(text[0] == '-' || text[0] == '+' ? 1 : 0));
    return {utcMs, offsetMin, channel, static_cast<std::uint8_t>(text[0] == '-' ? 0 : 1),
            count.value_or(static_cast<std::uint16_t>(std::abs(value) * 10)), mode, text, value, limit, verdict, {}};
}

// A reading of a frame's own sign byte and count, shown and judged as the window would.
inline clocktest::RecordedReading frameReading(std::int64_t utcMs, int channel, int signedCount,
                                               clocktest::MeasureMode mode, std::string limit, double limitValue,
                                               std::string serial = {}, int offsetMin = 480) {
    const auto count = static_cast<std::uint16_t>(std::abs(signedCount));
    const std::string text = (signedCount < 0 ? "-" : "+") + clocktest::magnitudeText(count, mode);
    const double value = std::stod(text);
    const auto verdict = std::abs(value) > limitValue ? clocktest::Verdict::Fail : clocktest::Verdict::Pass;
    return {utcMs, offsetMin, channel, static_cast<std::uint8_t>(signedCount < 0 ? 0 : 1), count, mode, text, value,
            limit, verdict, std::move(serial)};
}

inline clocktest::SessionInfo session(std::int64_t startedUtcMs, std::string port = "COM3") {
    return {startedUtcMs, "bench-7", "0.1.0", port, "/dev/ttyUSB0"};
}

// RFC 4180: fields split on commas, quoted fields may hold commas, CR, LF and doubled
// quotes; records end in CR LF.
inline std::vector<std::vector<std::string>> parseCsv(const std::string& text) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false, fieldStarted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"' && !fieldStarted) {
            quoted = fieldStarted = true;
        } else if (c == ',') {
            record.push_back(std::move(field));
            field.clear();
            fieldStarted = false;
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            record.push_back(std::move(field));
            field.clear();
            fieldStarted = false;
            records.push_back(std::move(record));
            record.clear();
            ++i;
        } else {
            if (c == '"') throw std::runtime_error("stray quote in an unquoted field");
            field += c;
            fieldStarted = true;
        }
    }
    if (quoted) throw std::runtime_error("unterminated quoted field");
    if (fieldStarted || !record.empty()) throw std::runtime_error("last record does not end in CR LF");
    return records;
}

}  // namespace record_test
