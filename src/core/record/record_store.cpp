// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/record/record_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <type_traits>

#include "core/record/record_sql.h"
#include "core/text/calendar.h"
#include "core/text/hostile_text.h"
#include "core/text/words.h"

namespace clocktest {

namespace {

// Every text enters the record as valid UTF-8: bytes that are not (a limit file in another
// encoding, a device name) are kept in escapedUtf8's form, so the central server, which
// refuses such bytes, and every export get text they can take.
void bindUtf8(sql::Statement& s, int i, std::string_view text) {
    if (isValidUtf8(text)) s.bindText(i, text);
    else s.bindTextCopy(i, escapedUtf8(text));
}

std::string utcStamp(std::int64_t utcMs) { return formatTime(utcMs, 0, "%Y%m%dT%H%M%SZ"); }

bool pathExists(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
}

// Each channel's serial field at the end of session: its last scan, or for a session
// written before scans were kept, the serial of its last reading.
int lastSerials(sqlite3* db, std::int64_t session, std::array<std::string, 5>& serials) {
    sql::Statement s(
        db,
        "SELECT coalesce((SELECT serial FROM serial_scans WHERE session = ?1 AND channel = ?2 ORDER BY rowid DESC "
        "LIMIT 1), (SELECT coalesce(unit_serial, '') FROM readings WHERE session = ?1 AND channel = ?2 ORDER BY seq "
        "DESC LIMIT 1), '')");
    int rc = s.rc();
    for (int ch = 1; rc == SQLITE_OK && ch <= 5; ++ch) {
        s.bind(1, session);
        s.bind(2, ch);
        rc = s.step();
        if (rc == SQLITE_ROW) {
            serials[static_cast<std::size_t>(ch - 1)] = s.text(0);
            rc = SQLITE_OK;
        }
        s.reset();
    }
    return rc;
}

}  // namespace

std::string recordedLogLine(std::int64_t utcMs, int utcOffsetMin, Verdict verdict, std::string_view text,
                            MeasureMode mode) {
    return logLine(WallTime{utcMs, utcOffsetMin}.local(), verdict, text, modeUnit(mode));
}

std::string recordedLogLine(std::int64_t utcMs, int utcOffsetMin, Verdict verdict, std::string_view text,
                            std::string_view modeCaptionText) {
    // A mode this program never wrote has no unit it could name: none is claimed.
    const auto mode = modeFromCaption(modeCaptionText);
    return logLine(WallTime{utcMs, utcOffsetMin}.local(), verdict, text, mode ? modeUnit(*mode) : std::string_view());
}

std::string recordStatusText(const RecordStatus& s) {
    std::string text;
    switch (s.fault) {
    case RecordFault::None:
        text = s.recording ? translate("Record", "读数正在记录") : translate("Record", "记录未保存：记录文件没有打开");
        break;
    case RecordFault::Corrupt:
        text = s.recording ? translate("Record", "读数正在记录")
                           : translate("Record", "记录未保存：记录文件已损坏，无法改名保留");
        break;
    case RecordFault::InUse: text = translate("Record", "记录未保存：记录文件被另一个程序实例占用"); break;
    case RecordFault::ReadOnly: text = translate("Record", "记录未保存：记录文件或所在文件夹不允许写入"); break;
    case RecordFault::DiskFull:
        text = s.held > 0 ? fill(translate("Record", "磁盘已满：%1 个读数暂存在内存中，腾出空间后自动写入记录"),
                                 {std::to_string(s.held)})
                          : translate("Record", "记录未保存：磁盘已满");
        break;
    case RecordFault::WriteFailed:
        text = s.held > 0 ? fill(translate("Record", "写入记录文件出错：%1 个读数暂存在内存中，恢复后自动写入记录"),
                                 {std::to_string(s.held)})
                          : translate("Record", "记录未保存：写入记录文件出错");
        break;
    case RecordFault::NewerVersion: text = translate("Record", "记录未保存：记录文件是较新版本的程序写的"); break;
    case RecordFault::CannotOpen: text = translate("Record", "记录未保存：无法打开记录文件"); break;
    }
    if (s.notRecorded > 0) text += fill(translate("Record", "（%1 个读数没有记录）"), {std::to_string(s.notRecorded)});
    if (s.lowOnSpace && s.fault != RecordFault::DiskFull)
        text += fill(translate("Record", "；磁盘空间不足：只剩 %1 MB，请尽快腾出空间，否则记录将停止"),
                     {std::to_string(s.freeBytes >> 20)});
    if (!s.movedAside.empty())
        text += fill(translate("Record", "；损坏的记录文件已改名为 %1 保留"), {s.movedAside.filename().string()});
    return text;
}

RecordStore::RecordStore(std::filesystem::path directory) : directory_(std::move(directory)) {}

RecordStore::~RecordStore() {
    if (inBatch_) commit();
    // A last try for what waits in memory; what still cannot be written ends with the process.
    retryHeld();
    closeFile();
    if (lockFd_ >= 0) ::close(lockFd_);  // releases the flock
}

void RecordStore::closeFile() {
    for (sql::Statement* s :
         {&insertReading_, &insertClear_, &undoClear_, &redoClear_, &insertScan_, &begin_, &commit_, &rollback_})
        s->finalize();
    // The last connection to close checkpoints the WAL into the file and removes it.
    db_.close();
    inBatch_ = false;
}

bool RecordStore::exec(const char* sql) {
    const int rc = db_.exec(sql);
    if (rc != SQLITE_OK) failed(rc);
    return rc == SQLITE_OK;
}

void RecordStore::failed(int rc) {
    const int primary = rc & 0xFF;
    status_.detail = db_.error(rc);
    if (db_ && sqlite3_system_errno(db_.get()) != 0)
        status_.detail += std::string(" (") + std::strerror(sqlite3_system_errno(db_.get())) + ")";
    switch (primary) {
    case SQLITE_FULL: status_.fault = RecordFault::DiskFull; break;
    case SQLITE_READONLY: status_.fault = RecordFault::ReadOnly; break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: status_.fault = RecordFault::Corrupt; break;
    default: status_.fault = RecordFault::WriteFailed; break;
    }
}

const RecordStatus& RecordStore::open(std::int64_t nowUtcMs) {
    nowUtcMs_ = nowUtcMs;
    status_ = {};
    const auto dbPath = filePath();

    // The lock lives in its own file so that readers of the record never meet it and a
    // file renamed aside keeps no lock with it. flock() needs no write access.
    const auto lockPath = directory_ / kLockFileName;
    lockFd_ = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (lockFd_ < 0) {
        const int err = errno;
        status_.fault = (err == EACCES || err == EROFS || err == EPERM) ? RecordFault::ReadOnly : RecordFault::CannotOpen;
        status_.detail = lockPath.string() + ": " + std::strerror(err);
        return status_;
    }
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        status_.fault = err == EWOULDBLOCK ? RecordFault::InUse : RecordFault::CannotOpen;
        status_.detail = lockPath.string() + ": " + std::strerror(err);
        ::close(lockFd_);
        lockFd_ = -1;
        return status_;
    }
    // SQLite would quietly open a write-protected file read-only, and a read-only folder
    // only shows when the WAL cannot be created; ask first, in the user's own rights.
    if (::access(directory_.c_str(), W_OK) != 0 || (pathExists(dbPath) && ::access(dbPath.c_str(), W_OK) != 0)) {
        status_.fault = RecordFault::ReadOnly;
        status_.detail = dbPath.string() + ": " + std::strerror(errno);
        return status_;
    }
    if (!openFile() && status_.fault == RecordFault::Corrupt) {
        if (quarantine()) openFile();
    }
    return status_;
}

bool RecordStore::openFile() {
    const auto dbPath = filePath();
    const int rc = db_.open(dbPath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    if (rc != SQLITE_OK) {
        failed(rc);
        if (status_.fault != RecordFault::Corrupt) status_.fault = RecordFault::CannotOpen;
        closeFile();
        return false;
    }
    if (sqlite3_db_readonly(db_.get(), "main") == 1) {
        status_.fault = RecordFault::ReadOnly;
        status_.detail = dbPath.string() + ": opened read-only";
        closeFile();
        return false;
    }
    sqlite3_extended_result_codes(db_.get(), 1);
    // A reader (an export) may hold the WAL index for a moment; never wait long for it.
    db_.busyTimeout(50);
    // The version first: a file from a newer program is not touched at all, not even
    // switched to WAL.
    if (!migrate() || !prepareStatements()) {
        if (status_.fault == RecordFault::WriteFailed) status_.fault = RecordFault::CannotOpen;
        closeFile();
        return false;
    }
    if (maxPages_ > 0) {
        const std::string limit = "PRAGMA max_page_count=" + std::to_string(maxPages_);
        db_.exec(limit);
    }
    status_.recording = true;
    if (status_.fault != RecordFault::Corrupt) status_.fault = RecordFault::None;
    return true;
}

void RecordStore::limitFileSize(std::int64_t bytes) {
    maxPages_ = bytes / 4096 > 0 ? bytes / 4096 : 1;
    if (db_) {
        const std::string limit = "PRAGMA max_page_count=" + std::to_string(maxPages_);
        db_.exec(limit);
    }
}

bool RecordStore::migrate() {
    int version = -1;
    int rc = SQLITE_OK;
    {
        sql::Statement s(db_.get(), "PRAGMA user_version");
        rc = s.rc();
        if (rc == SQLITE_OK) rc = s.step();
        if (rc == SQLITE_ROW) version = s.integer(0);
    }
    if (rc != SQLITE_ROW) {
        failed(rc);
        return false;
    }
    if (version > kSchemaVersion) {
        status_.fault = RecordFault::NewerVersion;
        status_.detail = "layout version " + std::to_string(version) + ", this program knows up to " +
                         std::to_string(kSchemaVersion);
        return false;
    }
    // synchronous=NORMAL: a commit writes the WAL without waiting for the disk (survives a
    // killed process, not a power cut); sync() makes it durable once a second. No
    // automatic checkpoints: they would land on some unlucky reading's commit. Once sync()
    // has copied the WAL into the file the next commit starts it over, and a WAL grown
    // past 4 MiB (a slow disk, a long export) is cut back then.
    if (!exec("PRAGMA page_size=4096; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
              "PRAGMA wal_autocheckpoint=0; PRAGMA journal_size_limit=4194304;"))
        return false;
    if (version == kSchemaVersion) return true;
    // All steps in one transaction: a crash mid-way leaves the old version whole.
    if (!exec("BEGIN IMMEDIATE")) return false;
    for (int v = version; v < kSchemaVersion; ++v) {
        if (!exec(record_sql::kMigrations[v])) {
            db_.exec("ROLLBACK");
            return false;
        }
    }
    const std::string setVersion = "PRAGMA user_version=" + std::to_string(kSchemaVersion);
    if (!exec(setVersion.c_str()) || !exec("COMMIT")) {
        db_.exec("ROLLBACK");
        return false;
    }
    return true;
}

bool RecordStore::prepareStatements() {
    const auto prepare = [&](const char* sql, sql::Statement* s) {
        const int rc = s->prepare(db_.get(), sql, SQLITE_PREPARE_PERSISTENT);
        if (rc != SQLITE_OK) failed(rc);
        return rc == SQLITE_OK;
    };
    return prepare("INSERT INTO readings(session, seq, utc_ms, utc_offset_min, channel, sign_byte, count, mode, "
                   "text, value, limit_text, verdict, unit_serial, bench_flag, check_bias, backlog) "
                   "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)",
                   &insertReading_) &&
           prepare("INSERT INTO clears(session, channel, utc_ms, last_seq) VALUES(?1, ?2, ?3, ?4)", &insertClear_) &&
           prepare("UPDATE clears SET undone_order = (SELECT coalesce(max(undone_order), 0) + 1 FROM clears "
                   "WHERE session = ?1) WHERE rowid = (SELECT max(rowid) FROM clears WHERE session = ?1 AND "
                   "channel = ?2 AND undone_order IS NULL)",
                   &undoClear_) &&
           prepare("UPDATE clears SET undone_order = NULL WHERE rowid = (SELECT rowid FROM clears WHERE "
                   "session = ?1 AND channel = ?2 AND undone_order IS NOT NULL ORDER BY undone_order DESC LIMIT 1)",
                   &redoClear_) &&
           prepare("INSERT INTO serial_scans(session, channel, utc_ms, after_seq, serial) VALUES(?1, ?2, ?3, ?4, ?5)",
                   &insertScan_) &&
           prepare("BEGIN", &begin_) && prepare("COMMIT", &commit_) && prepare("ROLLBACK", &rollback_);
}

bool RecordStore::quarantine() {
    closeFile();
    const auto dbPath = filePath();
    std::filesystem::path aside;
    for (int n = 1;; ++n) {
        aside = dbPath;
        aside += ".corrupt-" + utcStamp(nowUtcMs_) + (n > 1 ? "-" + std::to_string(n) : "");
        if (!pathExists(aside)) break;
    }
    // The WAL goes along: its committed pages belong to the file and may be what saves it.
    // The WAL index (-shm) is rebuilt from the WAL, so a stale one is left behind.
    if (::rename(dbPath.c_str(), aside.c_str()) != 0) {
        status_.fault = RecordFault::Corrupt;
        status_.detail += std::string("; cannot rename it: ") + std::strerror(errno);
        status_.recording = false;
        return false;
    }
    const auto wal = std::filesystem::path(dbPath.string() + "-wal");
    if (pathExists(wal)) ::rename(wal.c_str(), (aside.string() + "-wal").c_str());
    std::error_code ec;
    std::filesystem::remove(dbPath.string() + "-shm", ec);
    status_.movedAside = aside;
    status_.fault = RecordFault::Corrupt;
    return true;
}

Recovery RecordStore::recover(std::int64_t nowUtcMs) {
    Recovery result;
    if (!db_) return result;
    nowUtcMs_ = nowUtcMs;
    int rc = SQLITE_OK;
    {
        sql::Statement s(db_.get(),
                         "SELECT id FROM sessions WHERE ended_utc_ms IS NULL AND recovered_utc_ms IS NULL "
                         "ORDER BY id DESC LIMIT 1");
        rc = s.rc();
        if (rc == SQLITE_OK) rc = s.step();
        if (rc == SQLITE_ROW) result.session = s.int64(0);
    }
    if (rc == SQLITE_ROW)
        rc = record_sql::sessionBoxes(db_.get(), *result.session, kSchemaVersion, result.logs,
                                      &result.restoredReadings);
    if (rc == SQLITE_OK && result.session) rc = lastSerials(db_.get(), *result.session, result.serials);
    if (rc == SQLITE_OK || rc == SQLITE_DONE) {
        // Any older session left open is closed too; only the latest one's boxes matter.
        const std::string close = "UPDATE sessions SET recovered_utc_ms = " + std::to_string(nowUtcMs) +
                                  " WHERE ended_utc_ms IS NULL AND recovered_utc_ms IS NULL";
        if (!result.session || exec(close.c_str())) {
            restoredFrom_ = result.session;
            return result;
        }
        return {};
    }
    failed(rc);
    if (status_.fault == RecordFault::Corrupt && quarantine()) openFile();
    return {};
}

bool RecordStore::insertSession() {
    const auto& info = *info_;
    int rc = SQLITE_OK;
    {
        sql::Statement s(db_.get(),
                         "INSERT INTO sessions(started_utc_ms, host, program_version, port, device, "
                         "restored_from) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
        rc = s.rc();
        if (rc == SQLITE_OK) {
            s.bind(1, info.startedUtcMs);
            bindUtf8(s, 2, info.host);
            bindUtf8(s, 3, info.programVersion);
            bindUtf8(s, 4, info.port);
            bindUtf8(s, 5, info.device);
            if (restoredFrom_) s.bind(6, *restoredFrom_);
            rc = s.step();
        }
    }
    if (rc != SQLITE_DONE) {
        failed(rc);
        return false;
    }
    session_ = sqlite3_last_insert_rowid(db_.get());
    seq_ = committedSeq_ = 0;
    unsynced_ = true;
    return true;
}

void RecordStore::startSession(const SessionInfo& info) {
    info_ = info;
    if (!db_) return;
    if (!insertSession() && status_.fault == RecordFault::Corrupt) {
        restoredFrom_.reset();
        if (quarantine() && openFile()) insertSession();
    }
}

void RecordStore::startAfreshIfCorrupt() {
    if (status_.fault != RecordFault::Corrupt) return;
    // Found damaged while running: keep the damaged file, go on in a fresh one with a new
    // session (its seq starts again at 1).
    restoredFrom_.reset();
    if (quarantine() && openFile() && info_) insertSession();
}

bool RecordStore::begin() {
    if (inBatch_) return true;
    const int rc = begin_.run();
    if (rc != SQLITE_DONE) {
        failed(rc);
        status_.recording = false;
        return false;
    }
    inBatch_ = true;
    return true;
}

void RecordStore::rollbackBatch() {
    if (!sqlite3_get_autocommit(db_.get())) rollback_.run();
    inBatch_ = false;
    batchReadings_ = 0;
    seq_ = committedSeq_;
    status_.recording = false;
    // The batch is not lost: it waits in memory, and what comes after it waits behind it.
    for (HeldOp& op : batch_) hold(std::move(op));
    batch_.clear();
}

void RecordStore::hold(HeldOp op) {
    const bool reading = std::holds_alternative<RecordedReading>(op);
    if (reading && heldReadings_ >= heldLimit_) {
        ++status_.notRecorded;
        return;
    }
    held_.push_back(std::move(op));
    if (reading) ++heldReadings_;
    updateHeld();
}

void RecordStore::updateHeld() {
    status_.held = heldReadings_;
    if (!held_.empty()) status_.recording = false;
}

bool RecordStore::retryHeld() {
    if (held_.empty()) return true;
    if (!db_ || !session_ || inBatch_) return false;
    if (!begin()) return false;
    bool inserted = true;
    for (const HeldOp& op : held_) {
        inserted = std::visit(
            [this](const auto& o) {
                if constexpr (std::is_same_v<std::decay_t<decltype(o)>, RecordedReading>) return insertReading(o);
                else return insertClear(o.channel, o.utcMs);
            },
            op);
        if (!inserted) break;
    }
    int rc = SQLITE_DONE;
    if (inserted) {
        rc = commit_.run();
        if (rc != SQLITE_DONE) failed(rc);
    }
    if (!inserted || rc != SQLITE_DONE) {
        // Still no room: the held ops stay as they were, and so does the file.
        if (!sqlite3_get_autocommit(db_.get())) rollback_.run();
        inBatch_ = false;
        seq_ = committedSeq_;
        status_.recording = false;
        startAfreshIfCorrupt();
        return false;
    }
    inBatch_ = false;
    committedSeq_ = seq_;
    held_.clear();
    heldReadings_ = 0;
    batchReadings_ = 0;
    unsynced_ = true;
    status_.recording = true;
    updateHeld();
    if (status_.fault == RecordFault::DiskFull || status_.fault == RecordFault::WriteFailed) {
        status_.fault = status_.movedAside.empty() ? RecordFault::None : RecordFault::Corrupt;
        status_.detail.clear();
    }
    return true;
}

void RecordStore::checkRoom() {
    lastRoomCheck_ = std::chrono::steady_clock::now();
    struct statvfs fs {};
    if (::statvfs(directory_.c_str(), &fs) != 0) return;
    // What an unprivileged writer may use: the blocks kept for root do not count.
    status_.freeBytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    status_.lowOnSpace = status_.freeBytes < reserveBytes_;
}

void RecordStore::append(const RecordedReading& r) {
    if (!db_ || !session_) {
        ++status_.notRecorded;
        return;
    }
    // Behind readings already waiting, a reading waits too: the file keeps their order.
    if (!held_.empty() || !begin()) {
        hold(r);
        return;
    }
    batch_.emplace_back(r);
    ++batchReadings_;
    if (!insertReading(r)) {
        rollbackBatch();
        startAfreshIfCorrupt();
    }
}

bool RecordStore::insertReading(const RecordedReading& r) {
    sql::Statement& s = insertReading_;
    s.bind(1, *session_);
    s.bind(2, seq_ + 1);
    s.bind(3, r.utcMs);
    s.bind(4, r.utcOffsetMin);
    s.bind(5, r.channel);
    s.bind(6, r.signByte);
    s.bind(7, r.count);
    s.bindText(8, modeCaption(r.mode));
    s.bindText(9, r.text);
    s.bind(10, r.value);
    bindUtf8(s, 11, r.limitText);
    s.bindText(12, verdictLabel(r.verdict));
    if (r.unitSerial.empty()) s.bindNull(13);
    else bindUtf8(s, 13, r.unitSerial);
    const std::string_view flag = benchFlagText(r.benchFlag);
    if (flag.empty()) s.bindNull(14);
    else s.bindText(14, flag);
    if (r.checkBias) s.bind(15, *r.checkBias);
    else s.bindNull(15);
    s.bind(16, r.backlog ? 1 : 0);
    const int rc = s.run();
    if (rc != SQLITE_DONE) {
        failed(rc);
        return false;
    }
    ++seq_;
    return true;
}

bool RecordStore::insertClear(int channel, std::int64_t utcMs) {
    sql::Statement& s = insertClear_;
    s.bind(1, *session_);
    s.bind(2, channel);
    s.bind(3, utcMs);
    s.bind(4, seq_);
    const int rc = s.run();
    if (rc != SQLITE_DONE) failed(rc);
    return rc == SQLITE_DONE;
}

void RecordStore::clearChannel(int channel, std::int64_t utcMs) {
    if (!db_ || !session_) return;
    // The clear belongs after the readings before it, wherever they are.
    if (!held_.empty()) {
        hold(HeldClear{channel, utcMs});
        return;
    }
    const bool ownBatch = !inBatch_;
    if (!begin()) {
        hold(HeldClear{channel, utcMs});
        return;
    }
    batch_.emplace_back(HeldClear{channel, utcMs});
    if (!insertClear(channel, utcMs)) {
        rollbackBatch();
        return;
    }
    if (ownBatch) commit();
}

void RecordStore::runAction(sql::Statement& s) {
    const bool ownBatch = !inBatch_;
    if (!begin()) return;
    const int rc = s.run();
    s.clearBindings();
    if (rc != SQLITE_DONE) {
        failed(rc);
        rollbackBatch();
        return;
    }
    if (ownBatch) commit();
}

void RecordStore::undoClear(int channel, std::int64_t /*utcMs*/, bool undone) {
    if (!db_ || !session_) return;
    sql::Statement& s = undone ? undoClear_ : redoClear_;
    s.bind(1, *session_);
    s.bind(2, channel);
    runAction(s);
}

void RecordStore::setUnitSerial(int channel, std::int64_t utcMs, const std::string& serial) {
    if (!db_ || !session_) return;
    sql::Statement& s = insertScan_;
    s.bind(1, *session_);
    s.bind(2, channel);
    s.bind(3, utcMs);
    s.bind(4, seq_);
    s.bindText(5, serial);
    runAction(s);
}

bool RecordStore::commit() {
    if (!inBatch_) return status_.recording && held_.empty();
    const int rc = commit_.run();
    if (rc != SQLITE_DONE) {
        failed(rc);
        rollbackBatch();
        startAfreshIfCorrupt();
        return false;
    }
    inBatch_ = false;
    batchReadings_ = 0;
    batch_.clear();
    committedSeq_ = seq_;
    unsynced_ = true;
    status_.recording = true;
    if (status_.fault == RecordFault::DiskFull || status_.fault == RecordFault::WriteFailed) {
        status_.fault = status_.movedAside.empty() ? RecordFault::None : RecordFault::Corrupt;
        status_.detail.clear();
    }
    if (!lastRoomCheck_ ||
        std::chrono::steady_clock::now() - *lastRoomCheck_ >= std::chrono::milliseconds(kRoomCheckMs))
        checkRoom();
    return true;
}

bool RecordStore::sync() {
    if (!inBatch_) retryHeld();
    if (!db_ || !unsynced_ || inBatch_) return status_.recording;
    int logFrames = 0, checkpointed = 0;
    const int rc = sqlite3_wal_checkpoint_v2(db_.get(), "main", SQLITE_CHECKPOINT_PASSIVE, &logFrames, &checkpointed);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
        failed(rc);
        return false;
    }
    // A reader holding an old snapshot can keep part of the WAL from being copied; the
    // WAL itself was still forced to disk, and the rest is copied on a later call.
    unsynced_ = rc == SQLITE_BUSY || checkpointed < logFrames;
    return true;
}

void RecordStore::endSession(std::int64_t utcMs) {
    if (!db_ || !session_) return;
    commit();
    const std::string sql = "UPDATE sessions SET ended_utc_ms = " + std::to_string(utcMs) +
                            " WHERE id = " + std::to_string(*session_);
    if (exec(sql.c_str())) {
        session_.reset();
        unsynced_ = true;
        sync();
    }
}

}  // namespace clocktest
