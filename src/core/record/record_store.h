// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The measurement record: every judged reading, each session and each log clear, kept in
// one SQLite file, clocktest-records.sqlite, in the program's working directory.
//
// What survives what (the store's settings, see RecordStore):
//   - A reading is in the file once commit() has returned. The window's writer thread
//     commits before anything paints (RecordWriter::commitBefore), so a process killed at
//     any moment (SIGKILL, a lost X connection, the out-of-memory killer) loses no reading
//     that reached the screen: a commit has handed the bytes to the kernel.
//   - Commits do not wait for the disk (WAL journal, synchronous=NORMAL). sync(), called
//     once a second, checkpoints the WAL, which first forces it to the disk; so a power cut
//     or kernel crash loses at most the readings of the last second or so, and never leaves
//     a damaged file (SQLite's WAL guarantees that).
//   - Text a user types into a log box is not a reading and is not in the record.
//
// All calls are for one thread at a time: the window opens the store, then hands it to
// its RecordWriter until the end. Nothing here shows a message: outcomes are
// in status(), and recordStatusText() words them for the status line.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/acquisition/measure_mode.h"
#include "core/judging/verdict.h"
#include "core/text/log_line.h"
#include "core/limits/bench_verification.h"
#include "core/sql/sqlite_db.h"

namespace clocktest {

// A judged reading as the window showed it.
struct RecordedReading {
    std::int64_t utcMs;         // when it was judged, ms since 1970 UTC
    int utcOffsetMin;           // local time minus UTC at that moment, minutes
    int channel;                // 1 … 5
    std::uint8_t signByte;      // the frame's raw sign byte
    std::uint16_t count;        // the frame's raw count
    MeasureMode mode;
    std::string text;           // the signed value exactly as shown, e.g. "+0.5"
    double value;               // the same as a number in the shown unit
    std::string limitText;      // the limit box text in force
    Verdict verdict;
    std::string unitSerial;     // the serial number of the channel's unit; "" for none
    BenchFlag benchFlag = BenchFlag::None;  // what the reading is for the bench's verification
    std::optional<double> checkBias = std::nullopt;  // a check's measured − reference
    // Read from a backlog: the bytes had waited while the program could not take them, so
    // utcMs is when they were taken, not when the unit sent them.
    bool backlog = false;
};

struct SessionInfo {
    std::int64_t startedUtcMs = 0;
    std::string host;
    std::string programVersion;
    std::string port;    // the COM item, e.g. "COM3"
    std::string device;  // what it mapped to, e.g. "/dev/ttyUSB0"
};

enum class RecordFault {
    None,
    InUse,         // another running instance holds the record of this directory
    ReadOnly,      // the file or its directory cannot be written
    DiskFull,      // the last write found no space; readings wait in memory (RecordStatus::held)
    WriteFailed,   // any other failed write (I/O error …); readings wait in memory likewise
    Corrupt,       // the file was damaged: see RecordStatus::movedAside
    NewerVersion,  // written by a newer program whose layout this one does not know
    CannotOpen,    // anything else that kept the file from opening
};

struct RecordStatus {
    RecordFault fault = RecordFault::None;
    // Readings are going into the file. False while a fault keeps them out, true again
    // once a later batch is written (disk full, write failed) and true after a corrupt
    // file was moved aside and a fresh one started.
    bool recording = false;
    std::string detail;  // the system's or SQLite's own words, for a tool tip or a log
    // A damaged file found this run is kept under this name (with its -wal beside it).
    std::filesystem::path movedAside;
    std::uint64_t notRecorded = 0;  // readings shown this run that are not in the file, nor waiting
    // Readings that could not be written yet and wait in memory (at most
    // RecordStore::kHeldReadings); written, in order, as soon as writing works again.
    std::uint64_t held = 0;
    // Free space on the record's file system fell below the reserve (RecordStore::kReserveBytes):
    // recording still works, but will not for long.
    bool lowOnSpace = false;
    std::uint64_t freeBytes = 0;  // as last looked at; 0 before the first look
};

// The status line's words, in Chinese, e.g. "记录未保存：记录文件被另一个程序实例占用".
std::string recordStatusText(const RecordStatus& status);

// What an unclean end left in the log boxes.
struct Recovery {
    std::optional<std::int64_t> session;  // the session that never ended, if any
    // Channel k's box (k = 1 … 5 at index k-1) as it was at the end: UTF-8 log lines with
    // CR LF, after a single space when the box had been cleared, as the box holds them.
    std::array<std::string, 5> logs;
    std::uint64_t restoredReadings = 0;  // lines in all five boxes
    // Channel k's serial field (index k-1) as it was at the end: the last serial put on
    // it, "" for none or an emptied field.
    std::array<std::string, 5> serials;
};

// Turns a reading into the line its log box showed (logLine() of text/log_line.h), with
// the local time from utcMs + utcOffsetMin.
std::string recordedLogLine(std::int64_t utcMs, int utcOffsetMin, Verdict verdict, std::string_view text,
                            MeasureMode mode);
// The same from a reading's row in the record, its mode as the record holds it: a caption
// no mode of this program has gets a line without a unit.
std::string recordedLogLine(std::int64_t utcMs, int utcOffsetMin, Verdict verdict, std::string_view text,
                            std::string_view modeCaptionText);

class RecordStore {
public:
    static constexpr const char* kFileName = "clocktest-records.sqlite";
    // flock()ed while a window records; exports and other readers never take it.
    static constexpr const char* kLockFileName = "clocktest-records.sqlite.lock";
    // 1: sessions, readings, clears. 2: sessions.recovered_utc_ms and .restored_from.
    // 3: readings.unit_serial. 4: forwarding, what a central server has confirmed.
    // 5: clears.undone_order, serial_scans. 6: forwarding_refused.
    // 7: readings.bench_flag and .check_bias, the bench's verification. 8: readings.backlog.
    // 9: readings_checks, an index of the checks by channel and time.
    static constexpr int kSchemaVersion = 9;

    // What the next minutes of recording need on the disk: ten minutes at the line's full
    // rate (1 920 readings/s × about 64 bytes a reading in the file = 74 MB) plus the WAL
    // (up to 4 MiB kept between checkpoints, and room for it to grow while a reader holds
    // a checkpoint back): 100 MiB. Below it the status line warns, before anything is lost.
    static constexpr std::uint64_t kReserveBytes = 100ull << 20;
    // Readings kept in memory while writing fails, about 200 bytes each: 300 000 readings,
    // some 60 MB; 2.6 minutes at the line's full rate, 50 minutes at 100 readings/s.
    // Readings beyond it are counted in notRecorded.
    static constexpr std::size_t kHeldReadings = 300000;
    // Free space is looked at no more often than this, during commits (ms).
    static constexpr std::int64_t kRoomCheckMs = 1000;

    explicit RecordStore(std::filesystem::path directory);
    // Writes what an unfinished batch holds and closes the file; the session stays open
    // (ended_utc_ms NULL) unless endSession() was called, so the next start restores it.
    ~RecordStore();
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;

    // Takes the lock, opens or creates the file and brings its layout up to date. A damaged
    // file is renamed aside (suffix ".corrupt-YYYYMMDDTHHMMSSZ" from nowUtcMs) and a fresh
    // one started. Every outcome is in the returned status.
    const RecordStatus& open(std::int64_t nowUtcMs);

    // Closes the latest session that never ended (and any older one left so), and returns
    // what its log boxes showed. Call after open(), before startSession(), which then
    // records that the new boxes took over from it (restored_from).
    Recovery recover(std::int64_t nowUtcMs);

    void startSession(const SessionInfo& info);

    // A batch of appends and clears is one transaction: commit() ends it. Call commit()
    // before returning to the event loop. On a failed write the batch is not recorded, it
    // counts in notRecorded, seq stays gap-free and the next batch tries again.
    void append(const RecordedReading& reading);
    // The user emptied channel's log box (1 … 5) after the readings appended so far.
    void clearChannel(int channel, std::int64_t utcMs);
    // The operator undid (undone) or redid the channel's clear: undoing marks the latest
    // clear of the session still in force, redoing brings back the one undone last; a
    // box, a log export and a report then show the lines the clear had hidden. Committed
    // at once, like a clear.
    void undoClear(int channel, std::int64_t utcMs, bool undone);
    // The serial number now on the channel ("" for none), kept so that a restart after a
    // crash can put it back in the channel's field. Committed at once.
    void setUnitSerial(int channel, std::int64_t utcMs, const std::string& serial);
    bool commit();

    // Once a second: forces committed readings to the disk (a passive WAL checkpoint).
    // Returns at once when nothing was committed since the last call. Tries the held
    // readings first (retryHeld()).
    bool sync();

    // Writes the readings (and clears) held in memory since a write failed, in order, in one
    // transaction. Called once a second (sync(), or the writer's sync request): a disk that
    // stays full costs one failed attempt a second, not one a batch. True when nothing
    // is held any more.
    bool retryHeld();
    // Looks at the free space of the record's file system now (statvfs) and sets lowOnSpace.
    void checkRoom();
    // For tests, and a bench that wants other figures.
    void setReserve(std::uint64_t bytes) { reserveBytes_ = bytes; }
    void setHeldLimit(std::size_t readings) { heldLimit_ = readings; }

    // A clean end: the session gets its ended_utc_ms and the next start restores nothing.
    void endSession(std::int64_t utcMs);

    // Caps the file at about bytes (SQLite's max_page_count of 4 KiB pages): a write past
    // it fails as on a full disk. For a bench whose disk is shared with other work.
    void limitFileSize(std::int64_t bytes);

    const RecordStatus& status() const { return status_; }
    std::optional<std::int64_t> sessionId() const { return session_; }
    std::int64_t lastSeq() const { return seq_; }
    std::filesystem::path filePath() const { return directory_ / kFileName; }

private:
    bool openFile();
    bool migrate();
    bool prepareStatements();
    void closeFile();
    bool exec(const char* sql);
    bool begin();
    void rollbackBatch();
    void failed(int rc);
    bool quarantine();
    void startAfreshIfCorrupt();
    bool insertSession();
    // Runs one prepared statement of an operator's action inside the batch, committing it
    // when it opened the batch itself.
    void runAction(sql::Statement& s);

    struct HeldClear {
        int channel;
        std::int64_t utcMs;
    };
    using HeldOp = std::variant<RecordedReading, HeldClear>;
    bool insertReading(const RecordedReading& r);
    bool insertClear(int channel, std::int64_t utcMs);
    // Keeps an op in memory, or counts it as lost when the bound is reached.
    void hold(HeldOp op);
    void updateHeld();

    std::filesystem::path directory_;
    int lockFd_ = -1;
    // The statements go before the connection (members end in reverse order).
    sql::Database db_;
    sql::Statement insertReading_;
    sql::Statement insertClear_;
    sql::Statement undoClear_;
    sql::Statement redoClear_;
    sql::Statement insertScan_;
    sql::Statement begin_;
    sql::Statement commit_;
    sql::Statement rollback_;

    RecordStatus status_;
    std::int64_t nowUtcMs_ = 0;
    std::optional<SessionInfo> info_;
    std::optional<std::int64_t> session_;
    std::optional<std::int64_t> restoredFrom_;
    std::int64_t seq_ = 0;           // last seq given out, committed or in the open batch
    std::int64_t committedSeq_ = 0;  // last seq known to be in the file
    std::uint64_t batchReadings_ = 0;
    bool inBatch_ = false;
    bool unsynced_ = false;
    std::int64_t maxPages_ = 0;
    // The open batch's ops, kept until its commit so a failed one can be held, not lost.
    std::vector<HeldOp> batch_;
    std::deque<HeldOp> held_;
    std::size_t heldReadings_ = 0;
    std::size_t heldLimit_ = kHeldReadings;
    std::uint64_t reserveBytes_ = kReserveBytes;
    std::optional<std::chrono::steady_clock::time_point> lastRoomCheck_;
};

}  // namespace clocktest
