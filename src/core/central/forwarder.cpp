// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/central/forwarder.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "core/central/central_schema.h"
#include "core/central/pg_link.h"
#include "core/time/timer.h"
#include "core/text/words.h"

namespace clocktest {

namespace {

std::string clockText(const WallTime& t) {
    const LocalTime l = t.local();
    auto two = [](int v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    return two(l.hour) + ":" + two(l.minute) + ":" + two(l.second);
}

std::string faultText(CentralFault fault, const std::string& sqlState) {
    switch (fault) {
    case CentralFault::None: return {};
    case CentralFault::LocalRecord: return translate("Central", "读不到本机的记录文件");
    case CentralFault::BadAddress: return translate("Central", "服务器地址写得不对，请检查设置中的 url");
    case CentralFault::Unreachable: return translate("Central", "连不上服务器（服务器没有运行、地址不对或网络不通）");
    case CentralFault::Timeout: return translate("Central", "服务器没有回应");
    case CentralFault::Auth: return translate("Central", "服务器拒绝登录（用户名或密码不对，或服务器不允许本机登录）");
    case CentralFault::NoDatabase: return translate("Central", "服务器上没有这个数据库");
    case CentralFault::Permission: return translate("Central", "没有在服务器上建表或写入的权限");
    case CentralFault::ServerFull: return translate("Central", "服务器资源不足（磁盘已满或连接数已满）");
    case CentralFault::ServerGone: return translate("Central", "服务器关闭或重启了");
    case CentralFault::Refused:
        return sqlState.empty() ? translate("Central", "服务器不接受数据")
                                : fill(translate("Central", "服务器不接受数据（错误代码 %1）"), {sqlState});
    case CentralFault::NewerSchema: return translate("Central", "服务器上的表是较新版本的程序建的，本程序不能写入");
    case CentralFault::SessionClash:
        return translate("Central",
                         "本机的编号（设置中的 bench）已被另一台电脑或另一份记录文件用过，服务器上的同号会话不是本机的");
    case CentralFault::Tls:
        return translate("Central", "建立不了加密连接（设置要求 sslmode=require 等，但服务器不支持加密或证书不对）");
    }
    return {};
}

// Faults that last until someone changes the settings or the server: waiting does not help.
bool needsSomeone(CentralFault fault) {
    return fault == CentralFault::BadAddress || fault == CentralFault::Auth || fault == CentralFault::NoDatabase ||
           fault == CentralFault::Permission || fault == CentralFault::NewerSchema ||
           fault == CentralFault::SessionClash || fault == CentralFault::Tls;
}

// What about a reading's content the server refused, in plain words.
std::string contentText(const std::string& sqlState) {
    if (sqlState == "22021" || sqlState == "22P05") return translate("Central", "含有服务器不能存的字符");
    if (sqlState == "22003") return translate("Central", "数值超出服务器能存的范围");
    if (sqlState == "22001") return translate("Central", "文字太长");
    return translate("Central", "内容服务器不接受");
}

// A statement refused for the values it carries (SQLSTATE class 22, data exception, or 23,
// a constraint), as against the connection, the server or the layout: the rows carrying
// those values are set aside and the rest go on.
bool refusedForContent(const PgError& e) {
    return e.fault == PgFault::Refused &&
           (e.sqlState.rfind("22", 0) == 0 || (e.sqlState.rfind("23", 0) == 0 && e.sqlState != "23503"));
}

CentralFault fromPg(PgFault f) {
    switch (f) {
    case PgFault::None: return CentralFault::None;
    case PgFault::Unreachable: return CentralFault::Unreachable;
    case PgFault::Timeout: return CentralFault::Timeout;
    case PgFault::Auth: return CentralFault::Auth;
    case PgFault::NoDatabase: return CentralFault::NoDatabase;
    case PgFault::Permission: return CentralFault::Permission;
    case PgFault::ServerFull: return CentralFault::ServerFull;
    case PgFault::ServerGone: return CentralFault::ServerGone;
    case PgFault::Refused: return CentralFault::Refused;
    case PgFault::Stopped: return CentralFault::None;
    case PgFault::Tls: return CentralFault::Tls;
    }
    return CentralFault::Refused;
}

// Taken by every bench before it looks at or changes the central layout, so two benches
// that meet an empty database at once create it once. "clockts" in ASCII.
constexpr const char* kSchemaLock = "27985248359511155";

struct Stmt {
    sqlite3_stmt* s = nullptr;
    Stmt(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
    ~Stmt() { sqlite3_finalize(s); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    explicit operator bool() const { return s != nullptr; }
};

std::optional<std::int64_t> optionalInt(sqlite3_stmt* s, int col) {
    if (sqlite3_column_type(s, col) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(s, col);
}

std::string textAt(sqlite3_stmt* s, int col) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, col))) : std::string();
}

// What the server has of one local session.
struct Progress {
    std::int64_t seq = 0;    // readings 1 … seq are there
    std::int64_t clear = 0;  // the session's clears up to this local row id are there
    bool rowSent = false;    // the session's row is there, with these two ends
    std::optional<std::int64_t> ended;
    std::optional<std::int64_t> recovered;
    // Which of the session's clears the server has as undone (Ctrl+Z), as undoState()
    // writes it; unknown until sent by this run.
    std::optional<std::string> undoSent;
};

struct SessionRow {
    std::int64_t id = 0;
    std::int64_t started = 0;
    std::optional<std::int64_t> ended, recovered, restoredFrom;
    std::string host, version, port, device;
};

std::int64_t nowUtcMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct Refusal {
    std::int64_t session = 0;
    std::int64_t seq = 0;
    std::string sqlState;
    std::string reason;  // the server's words
    std::int64_t atUtcMs = 0;
};

struct Pending {
    SessionRow row;
    std::int64_t maxSeq = 0;
    std::int64_t maxClear = 0;
    bool rowChanged = false;
    // A clear the server has was undone or redone since: every clear goes again.
    bool undoChanged = false;
    std::string undoState;
};

// The session's clears and which are undone, "rowid:undone_order," each (the order empty
// for a clear in force): what the server must agree with. A clear is undone or redone
// only while its session runs, so a session is one short string of a few clicks.
constexpr const char* kUndoStateSql =
    "SELECT coalesce(group_concat(rowid || ':' || coalesce(undone_order, ''), ','), '') "
    "FROM (SELECT rowid, undone_order FROM clears WHERE session = ?1 ORDER BY rowid)";

}  // namespace

struct CentralForwarder::Shared {
    CentralSettings settings;
    std::filesystem::path recordFile;
    std::string label;
    std::string target;
    int wakeFd = -1;
    std::atomic<bool> stopping{false};

    mutable std::mutex mutex;
    CentralStatus status;
    std::map<std::int64_t, Progress> toSave;  // confirmed by the server, not yet in the record
    std::vector<Refusal> refusalsToSave;      // saved with toSave, in one transaction
    bool finished = false;
    std::condition_variable finishedCv;

    ~Shared() {
        if (wakeFd >= 0) ::close(wakeFd);
    }
};

namespace {

class Worker {
public:
    explicit Worker(std::shared_ptr<CentralForwarder::Shared> shared)
        : s_(std::move(shared)), link_(s_->wakeFd) {
        link_.setSecret(s_->settings.url);
    }
    ~Worker() {
        link_.close();
        sqlite3_close(db_);
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void run();

private:
    bool stopping() const { return s_->stopping.load(); }
    // Sleeps up to ms, or less when stopped.
    void idle(int ms) {
        pollfd p{s_->wakeFd, POLLIN, 0};
        ::poll(&p, 1, ms);
    }
    bool openLocal();
    bool scan();
    bool prepareServer();
    bool forwardOne(const Pending& p);
    bool insertReadings(const std::string& session, const std::vector<std::string>& values,
                        const std::vector<bool>& isNull, std::size_t from, std::size_t to, std::int64_t sessionId,
                        std::vector<Refusal>& refused);
    void failed(CentralFault fault, std::string detail, std::string sqlState = {});
    void failedOnServer();
    void publish();

    std::shared_ptr<CentralForwarder::Shared> s_;
    PgLink link_;
    sqlite3* db_ = nullptr;
    std::map<std::int64_t, Progress> progress_;
    std::set<std::int64_t> done_;  // ended sessions wholly on the server
    std::int64_t firstOpen_ = 0;   // no session below this one has anything left to send
    std::vector<Pending> pending_;
    std::uint64_t behind_ = 0;
    std::optional<WallTime> behindSince_;
    CentralFault fault_ = CentralFault::None;
    std::string detail_, sqlState_;
    bool everUp_ = false;
    std::int64_t nextHeartbeat_ = 0;  // steady ms
    std::uint64_t forwarded_ = 0, alreadyThere_ = 0;
    std::map<std::int64_t, std::set<std::int64_t>> refused_;  // session -> seqs set aside
    std::uint64_t refusedCount_ = 0;
    std::string refusedSqlState_;
};

void Worker::failed(CentralFault fault, std::string detail, std::string sqlState) {
    if (fault == CentralFault::None) return;
    fault_ = fault;
    detail_ = withoutSecrets(std::move(detail), s_->settings.url);
    sqlState_ = std::move(sqlState);
}

void Worker::failedOnServer() {
    const PgError& e = link_.error();
    failed(fromPg(e.fault), e.message, e.sqlState);
    link_.close();
}

void Worker::publish() {
    std::lock_guard lock(s_->mutex);
    CentralStatus& st = s_->status;
    st.fault = fault_;
    st.detail = detail_;
    st.sqlState = sqlState_;
    st.behind = behind_;
    st.behindSince = behind_ > 0 ? behindSince_ : std::nullopt;
    st.forwarded = forwarded_;
    st.alreadyThere = alreadyThere_;
    st.refused = refusedCount_;
    st.refusedSqlState = refusedSqlState_;
    if (fault_ != CentralFault::None) st.state = CentralState::Failing;
    else if (!everUp_) st.state = CentralState::Starting;
    else st.state = pending_.empty() ? CentralState::UpToDate : CentralState::Behind;
}

bool Worker::openLocal() {
    if (db_) return true;
    const int rc = sqlite3_open_v2(s_->recordFile.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        failed(CentralFault::LocalRecord, s_->recordFile.string() + ": " + sqlite3_errstr(rc));
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    // The window holds the write lock only for the moment of a commit.
    sqlite3_busy_timeout(db_, 2000);
    Stmt s(db_,
           "SELECT session, forwarded_seq, forwarded_clear, sent_ended_utc_ms, sent_recovered_utc_ms "
           "FROM forwarding WHERE target = ?1");
    if (!s) {
        failed(CentralFault::LocalRecord, s_->recordFile.string() + ": " + sqlite3_errmsg(db_));
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    sqlite3_bind_text(s.s, 1, s_->target.c_str(), -1, SQLITE_STATIC);
    while (sqlite3_step(s.s) == SQLITE_ROW) {
        Progress& p = progress_[sqlite3_column_int64(s.s, 0)];
        p.seq = sqlite3_column_int64(s.s, 1);
        p.clear = sqlite3_column_int64(s.s, 2);
        p.rowSent = true;
        p.ended = optionalInt(s.s, 3);
        p.recovered = optionalInt(s.s, 4);
    }
    Stmt refused(db_, "SELECT session, seq, sql_state FROM forwarding_refused WHERE target = ?1 ORDER BY refused_utc_ms");
    if (refused) {
        sqlite3_bind_text(refused.s, 1, s_->target.c_str(), -1, SQLITE_STATIC);
        while (sqlite3_step(refused.s) == SQLITE_ROW) {
            if (refused_[sqlite3_column_int64(refused.s, 0)].insert(sqlite3_column_int64(refused.s, 1)).second)
                ++refusedCount_;
            refusedSqlState_ = textAt(refused.s, 2);
        }
    }
    return true;
}

// Looks at what the record holds beyond what the server has, in one read snapshot.
bool Worker::scan() {
    pending_.clear();
    behind_ = 0;
    behindSince_.reset();
    if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
        failed(CentralFault::LocalRecord, sqlite3_errmsg(db_));
        return false;
    }
    Stmt sessions(db_,
                  "SELECT id, started_utc_ms, ended_utc_ms, recovered_utc_ms, restored_from, host, program_version, "
                  "port, device FROM sessions WHERE id >= ?1 ORDER BY id");
    Stmt maxSeq(db_, "SELECT coalesce(max(seq), 0) FROM readings WHERE session = ?1");
    Stmt maxClear(db_, "SELECT coalesce(max(rowid), 0) FROM clears WHERE session = ?1");
    Stmt undoState(db_, kUndoStateSql);
    Stmt firstPending(db_, "SELECT utc_ms, utc_offset_min FROM readings WHERE session = ?1 AND seq > ?2 ORDER BY seq LIMIT 1");
    bool ok = sessions && maxSeq && maxClear && undoState && firstPending;
    if (ok) {
        sqlite3_bind_int64(sessions.s, 1, firstOpen_);
        std::optional<std::int64_t> lowestOpen;
        int rc;
        while ((rc = sqlite3_step(sessions.s)) == SQLITE_ROW) {
            Pending p;
            SessionRow& r = p.row;
            r.id = sqlite3_column_int64(sessions.s, 0);
            if (done_.count(r.id)) continue;
            r.started = sqlite3_column_int64(sessions.s, 1);
            r.ended = optionalInt(sessions.s, 2);
            r.recovered = optionalInt(sessions.s, 3);
            r.restoredFrom = optionalInt(sessions.s, 4);
            r.host = textAt(sessions.s, 5);
            r.version = textAt(sessions.s, 6);
            r.port = textAt(sessions.s, 7);
            r.device = textAt(sessions.s, 8);
            for (auto [stmt, out] : {std::pair{maxSeq.s, &p.maxSeq}, std::pair{maxClear.s, &p.maxClear}}) {
                sqlite3_reset(stmt);
                sqlite3_bind_int64(stmt, 1, r.id);
                if (sqlite3_step(stmt) == SQLITE_ROW) *out = sqlite3_column_int64(stmt, 0);
            }
            sqlite3_reset(undoState.s);
            sqlite3_bind_int64(undoState.s, 1, r.id);
            if (sqlite3_step(undoState.s) == SQLITE_ROW) p.undoState = textAt(undoState.s, 0);
            const Progress& done = progress_[r.id];
            p.rowChanged = !done.rowSent || done.ended != r.ended || done.recovered != r.recovered;
            // Not known from an earlier run: a session whose end the server has was
            // brought up to date with it (the batch that sent the end sent the clears'
            // state too), and nothing can be undone after the end.
            const bool settled = done.rowSent && ((r.ended && done.ended == r.ended) ||
                                                  (r.recovered && done.recovered == r.recovered));
            p.undoChanged = done.clear > 0 && (done.undoSent ? *done.undoSent != p.undoState : !settled);
            const bool work = p.rowChanged || done.seq < p.maxSeq || done.clear < p.maxClear || p.undoChanged;
            if (!work && (r.ended || r.recovered)) {
                done_.insert(r.id);  // nothing more can come to an ended session
                continue;
            }
            if (!lowestOpen) lowestOpen = r.id;
            if (done.seq < p.maxSeq) {
                behind_ += static_cast<std::uint64_t>(p.maxSeq - done.seq);
                if (!behindSince_) {
                    sqlite3_reset(firstPending.s);
                    sqlite3_bind_int64(firstPending.s, 1, r.id);
                    sqlite3_bind_int64(firstPending.s, 2, done.seq);
                    if (sqlite3_step(firstPending.s) == SQLITE_ROW)
                        behindSince_ = WallTime{sqlite3_column_int64(firstPending.s, 0),
                                                sqlite3_column_int(firstPending.s, 1)};
                }
            }
            if (work) pending_.push_back(std::move(p));
        }
        ok = rc == SQLITE_DONE;
        if (ok && lowestOpen) firstOpen_ = *lowestOpen;
    }
    if (!ok) failed(CentralFault::LocalRecord, sqlite3_errmsg(db_));
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    return ok;
}

// Brings the central layout up to this program's version and names the bench. Every
// bench does this under one advisory lock, in one transaction.
bool Worker::prepareServer() {
    const int t = s_->settings.queryTimeoutMs;
    if (!link_.run("BEGIN", {}, t)) return false;
    if (!link_.run(std::string("SELECT pg_advisory_xact_lock(") + kSchemaLock + ")", {}, t)) return false;
    PgResult exists = link_.exec("SELECT to_regclass('schema_version') IS NOT NULL", {}, t);
    if (!exists) return false;
    if (std::string_view(PQgetvalue(exists.get(), 0, 0)) != "t" &&
        !link_.run("CREATE TABLE schema_version(version integer PRIMARY KEY, file text NOT NULL, "
                   "applied_at timestamptz NOT NULL DEFAULT now())",
                   {}, t))
        return false;
    PgResult version = link_.exec("SELECT coalesce(max(version), 0) FROM schema_version", {}, t);
    if (!version) return false;
    const int v = std::atoi(PQgetvalue(version.get(), 0, 0));
    if (v > kCentralSchemaVersion) {
        failed(CentralFault::NewerSchema, "central layout version " + std::to_string(v) + ", this program knows up to " +
                                              std::to_string(kCentralSchemaVersion));
        link_.close();  // the transaction goes with the connection
        return false;
    }
    for (int k = v + 1; k <= kCentralSchemaVersion; ++k) {
        const CentralSchemaStep& step = kCentralSchemaSteps[k - 1];
        const std::string number = std::to_string(k);
        if (!link_.run(step.sql, {}, t) ||
            !link_.run("INSERT INTO schema_version(version, file) VALUES($1, $2)", {number.c_str(), step.file}, t))
            return false;
    }
    if (!link_.run("COMMIT", {}, t)) return false;
    return link_.run("INSERT INTO benches(id, name) VALUES($1, $2) "
                     "ON CONFLICT (id) DO UPDATE SET name = EXCLUDED.name, last_seen = now()",
                     {s_->settings.benchId.c_str(), s_->settings.benchName.c_str()}, t);
}

// One server transaction: the session's row when it is new or has ended since, then up
// to batchReadings of its readings and the clears among them.
bool Worker::forwardOne(const Pending& p) {
    const int t = s_->settings.queryTimeoutMs;
    const SessionRow& r = p.row;
    Progress next = progress_[r.id];
    const std::string& bench = s_->settings.benchId;

    // The readings, as text parameters; $1 is the bench.
    Stmt rows(db_,
              "SELECT seq, utc_ms, utc_offset_min, channel, sign_byte, count, mode, text, value, limit_text, verdict, "
              "unit_serial FROM readings WHERE session = ?1 AND seq > ?2 ORDER BY seq LIMIT ?3");
    Stmt clears(db_, "SELECT rowid, channel, utc_ms, last_seq, undone_order FROM clears WHERE session = ?1 ORDER BY rowid");
    if (!rows || !clears) {
        failed(CentralFault::LocalRecord, sqlite3_errmsg(db_));
        return false;
    }
    constexpr int kColumns = 12;
    std::vector<std::string> values;  // kept alive for the parameters
    std::vector<bool> isNull;
    if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
        failed(CentralFault::LocalRecord, sqlite3_errmsg(db_));
        return false;
    }
    sqlite3_bind_int64(rows.s, 1, r.id);
    sqlite3_bind_int64(rows.s, 2, next.seq);
    sqlite3_bind_int(rows.s, 3, std::max(1, s_->settings.batchReadings));
    int rc;
    std::int64_t lastSeq = next.seq;
    const std::set<std::int64_t>& setAside = refused_[r.id];
    std::vector<Refusal> refused;
    while ((rc = sqlite3_step(rows.s)) == SQLITE_ROW) {
        lastSeq = sqlite3_column_int64(rows.s, 0);
        if (setAside.count(lastSeq)) continue;
        for (int c = 0; c < kColumns; ++c) {
            isNull.push_back(sqlite3_column_type(rows.s, c) == SQLITE_NULL);
            // Doubles as SQLite prints them with 17 digits: the server gets the same number.
            if (c == 8) {
                char buf[32];
                std::snprintf(buf, sizeof buf, "%.17g", sqlite3_column_double(rows.s, c));
                values.emplace_back(buf);
            } else {
                values.push_back(textAt(rows.s, c));
            }
        }
        // libpq passes text as C strings, so a NUL would silently cut the value short; the
        // server could not store it anyway (a text column takes no 0x00).
        const auto row = values.end() - kColumns;
        if (std::any_of(row, values.end(), [](const std::string& v) { return v.find('\0') != std::string::npos; })) {
            values.erase(row, values.end());
            isNull.erase(isNull.end() - kColumns, isNull.end());
            refused.push_back({r.id, lastSeq, "22021",
                               "holds a NUL byte (0x00), which a PostgreSQL text column cannot store; not sent",
                               nowUtcMs()});
        }
    }
    struct Clear {
        std::string id, channel, utcMs, lastSeq;
        std::optional<std::string> undone;
    };
    std::vector<Clear> clearRows;
    std::int64_t lastClear = next.clear;
    std::string undoState;  // as kUndoStateSql writes it
    bool allClears = true;  // every clear of the session goes in this batch or is there
    bool resend = p.undoChanged;
    if (rc == SQLITE_DONE) {
        // In this read's own snapshot: an undo since the scan is sent now, not lost.
        Stmt now(db_, kUndoStateSql);
        if (now) {
            sqlite3_bind_int64(now.s, 1, r.id);
            if (sqlite3_step(now.s) == SQLITE_ROW && next.undoSent) resend = *next.undoSent != textAt(now.s, 0);
        }
        sqlite3_bind_int64(clears.s, 1, r.id);
        while ((rc = sqlite3_step(clears.s)) == SQLITE_ROW) {
            const std::int64_t id = sqlite3_column_int64(clears.s, 0);
            std::optional<std::string> undone;
            if (sqlite3_column_type(clears.s, 4) != SQLITE_NULL) undone = textAt(clears.s, 4);
            undoState += (undoState.empty() ? "" : ",") + std::to_string(id) + ":" + undone.value_or("");
            const bool there = id <= next.clear;
            // A clear goes with the batch holding the readings before it, never ahead of them.
            if (!there && (!allClears || sqlite3_column_int64(clears.s, 3) > lastSeq)) {
                allClears = false;
                continue;
            }
            if (there && !resend) continue;
            clearRows.push_back({textAt(clears.s, 0), textAt(clears.s, 1), textAt(clears.s, 2), textAt(clears.s, 3), undone});
            lastClear = std::max(lastClear, id);
        }
    }
    const bool readOk = rc == SQLITE_DONE;
    if (!readOk) failed(CentralFault::LocalRecord, sqlite3_errmsg(db_));
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (!readOk) return false;
    const std::size_t readingCount = values.size() / kColumns;

    if (!link_.run("BEGIN", {}, t)) return false;
    if (p.rowChanged) {
        const std::string id = std::to_string(r.id), started = std::to_string(r.started);
        const std::string ended = r.ended ? std::to_string(*r.ended) : "";
        const std::string recovered = r.recovered ? std::to_string(*r.recovered) : "";
        const std::string restored = r.restoredFrom ? std::to_string(*r.restoredFrom) : "";
        // The same bench and number with another start time is another record file's
        // session: its readings must not be taken for this one's.
        PgResult res = link_.exec(
            "INSERT INTO sessions(bench, session, started_utc_ms, ended_utc_ms, host, program_version, port, device, "
            "recovered_utc_ms, restored_from) VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) "
            "ON CONFLICT (bench, session) DO UPDATE SET ended_utc_ms = EXCLUDED.ended_utc_ms, "
            "recovered_utc_ms = EXCLUDED.recovered_utc_ms WHERE sessions.started_utc_ms = EXCLUDED.started_utc_ms "
            "RETURNING 1",
            {bench.c_str(), id.c_str(), started.c_str(), r.ended ? ended.c_str() : nullptr, r.host.c_str(),
             r.version.c_str(), r.port.c_str(), r.device.c_str(), r.recovered ? recovered.c_str() : nullptr,
             r.restoredFrom ? restored.c_str() : nullptr},
            t);
        if (!res) return false;
        if (PQntuples(res.get()) != 1) {
            failed(CentralFault::SessionClash,
                   "session " + id + " of bench " + bench + " is on the server with another start time");
            link_.close();
            return false;
        }
        next.rowSent = true;
        next.ended = r.ended;
        next.recovered = r.recovered;
    }
    if (readingCount > 0) {
        const std::string session = std::to_string(r.id);
        if (!insertReadings(session, values, isNull, 0, readingCount, r.id, refused)) return false;
    }
    next.seq = lastSeq;
    if (!clearRows.empty()) {
        std::string sql = "INSERT INTO clears(bench, session, clear_id, channel, utc_ms, last_seq, undone_order) VALUES";
        const std::string session = std::to_string(r.id);
        std::vector<const char*> params{bench.c_str(), session.c_str()};
        int n = 3;
        for (std::size_t i = 0; i < clearRows.size(); ++i) {
            const Clear& c = clearRows[i];
            sql += (i ? ",($1,$2" : "($1,$2");
            for (const std::string* v : {&c.id, &c.channel, &c.utcMs, &c.lastSeq}) {
                sql += ",$" + std::to_string(n++);
                params.push_back(v->c_str());
            }
            sql += ",$" + std::to_string(n++);
            params.push_back(c.undone ? c.undone->c_str() : nullptr);
            sql += ")";
        }
        // A clear the server has takes the bench's word on whether it is undone.
        sql += " ON CONFLICT (bench, session, clear_id) DO UPDATE SET undone_order = EXCLUDED.undone_order";
        if (!link_.run(sql, params, t)) return false;
        next.clear = lastClear;
    }
    if (allClears) next.undoSent = undoState;
    if (!link_.run("COMMIT", {}, t)) return false;
    // Confirmed: only now does the position move, here and in the record.
    progress_[r.id] = next;
    for (const Refusal& f : refused) {
        if (refused_[f.session].insert(f.seq).second) ++refusedCount_;
        refusedSqlState_ = f.sqlState;
    }
    std::lock_guard lock(s_->mutex);
    s_->toSave[r.id] = next;
    for (Refusal& f : refused) s_->refusalsToSave.push_back(std::move(f));
    return true;
}

// Inserts the readings from … to (indexes into the batch) under a savepoint. When the
// server refuses them for their content, the savepoint is rolled back and each half is
// tried on its own, down to the single readings it refuses: one bad reading among n costs
// about 2 log2(n) statements, and every other reading of the batch still goes in.
bool Worker::insertReadings(const std::string& session, const std::vector<std::string>& values,
                            const std::vector<bool>& isNull, std::size_t from, std::size_t to, std::int64_t sessionId,
                            std::vector<Refusal>& refused) {
    constexpr std::size_t kColumns = 12;
    const int t = s_->settings.queryTimeoutMs;
    const std::string& bench = s_->settings.benchId;
    std::string sql =
        "INSERT INTO readings(bench, session, seq, utc_ms, utc_offset_min, channel, sign_byte, count, mode, text, "
        "value, limit_text, verdict, unit_serial) VALUES";
    std::vector<const char*> params{bench.c_str(), session.c_str()};
    params.reserve(2 + (to - from) * kColumns);
    int n = 3;
    for (std::size_t i = from; i < to; ++i) {
        sql += i > from ? ",($1,$2" : "($1,$2";
        for (std::size_t c = 0; c < kColumns; ++c) {
            sql += ",$" + std::to_string(n++);
            const std::size_t k = i * kColumns + c;
            params.push_back(isNull[k] ? nullptr : values[k].c_str());
        }
        sql += ")";
    }
    sql += " ON CONFLICT (bench, session, seq) DO NOTHING";
    if (!link_.run("SAVEPOINT readings", {}, t)) return false;
    if (PgResult res = link_.exec(sql, params, t)) {
        const auto inserted = static_cast<std::uint64_t>(std::atoll(PQcmdTuples(res.get())));
        forwarded_ += inserted;
        alreadyThere_ += (to - from) - inserted;
        return link_.run("RELEASE SAVEPOINT readings", {}, t);
    }
    if (!refusedForContent(link_.error())) return false;
    const PgError refusal = link_.error();
    if (!link_.run("ROLLBACK TO SAVEPOINT readings", {}, t) || !link_.run("RELEASE SAVEPOINT readings", {}, t))
        return false;
    if (to - from == 1) {
        refused.push_back({sessionId, std::atoll(values[from * kColumns].c_str()), refusal.sqlState,
                           withoutSecrets(refusal.message, s_->settings.url), nowUtcMs()});
        return true;
    }
    const std::size_t middle = from + (to - from) / 2;
    return insertReadings(session, values, isNull, from, middle, sessionId, refused) &&
           insertReadings(session, values, isNull, middle, to, sessionId, refused);
}

void Worker::run() {
    int retryMs = 1000;
    std::int64_t nextAttempt = 0;
    std::string why;
    if (serverLabel(s_->settings.url, &why).empty()) failed(CentralFault::BadAddress, why);
    while (!stopping()) {
        if (fault_ == CentralFault::BadAddress) {
            publish();
            idle(60000);
            continue;
        }
        const bool localOk = openLocal() && scan();
        if (localOk && fault_ == CentralFault::LocalRecord) fault_ = CentralFault::None;
        publish();
        if (!localOk || (!link_.connected() && steadyMs() < nextAttempt)) {
            idle(std::min(s_->settings.pollMs, 1000));
            continue;
        }
        bool ok = true;
        if (!link_.connected()) {
            ok = link_.connect(s_->settings.url, s_->settings.connectTimeoutMs) && prepareServer();
            if (ok) everUp_ = true;
        }
        if (ok && pending_.empty() && steadyMs() >= nextHeartbeat_) {
            // A bench with nothing to send still tells the server it is running, so the
            // factory view can tell an idle bench from one that is off.
            ok = link_.run("UPDATE benches SET last_seen = now() WHERE id = $1", {s_->settings.benchId.c_str()},
                           s_->settings.queryTimeoutMs);
            if (ok) nextHeartbeat_ = steadyMs() + std::max(100, s_->settings.heartbeatMs);
        }
        if (ok && pending_.empty()) {
            fault_ = CentralFault::None;
            publish();
            idle(s_->settings.pollMs);
            continue;
        }
        if (ok) ok = forwardOne(pending_.front());
        if (stopping()) break;
        if (ok) {
            fault_ = CentralFault::None;
            retryMs = 1000;
            continue;
        }
        if (fault_ == CentralFault::None || link_.error().fault != PgFault::None) failedOnServer();
        link_.close();
        nextAttempt = steadyMs() + retryMs;
        retryMs = std::min(retryMs * 2, std::max(1000, s_->settings.maxRetryMs));
        publish();
    }
}

}  // namespace

std::string centralStatusText(const CentralStatus& s) {
    if (s.state == CentralState::Off) return translate("Central", "中央数据库：未设置，读数只记在本机");
    std::string text = fill(translate("Central", "中央数据库 %1："), {s.server});
    std::string behind;
    if (s.behind > 0) {
        behind = s.behindSince ? fill(translate("Central", "还有 %1 个读数待转发（最早的在 %2）"),
                                      {std::to_string(s.behind), clockText(*s.behindSince)})
                               : fill(translate("Central", "还有 %1 个读数待转发"), {std::to_string(s.behind)});
    }
    // Readings set aside stay set aside whatever the state: said in every one of them.
    std::string refused;
    if (s.refused > 0)
        refused = fill(translate("Central", "；%1 个读数服务器拒收（%2，错误代码 %3），只留在本机记录中"),
                       {std::to_string(s.refused), contentText(s.refusedSqlState), s.refusedSqlState});
    switch (s.state) {
    case CentralState::Off: break;
    case CentralState::Starting: text += translate("Central", "正在连接"); break;
    case CentralState::UpToDate: text += translate("Central", "已全部转发"); break;
    case CentralState::Behind: text += behind.empty() ? translate("Central", "正在转发") : behind; break;
    case CentralState::Failing:
        text += faultText(s.fault, s.sqlState);
        // Only a fault that passes by itself may promise that forwarding resumes by itself.
        if (needsSomeone(s.fault))
            text += behind.empty() ? translate("Central", "；改好之前不转发")
                                   : fill(translate("Central", "；%1，改好之前不转发"), {behind});
        else
            text += behind.empty() ? translate("Central", "；恢复后自动转发")
                                   : fill(translate("Central", "；%1，恢复后自动补发"), {behind});
        return text + refused;
    }
    if (s.state == CentralState::Starting && !behind.empty()) text += fill(translate("Central", "；%1"), {behind});
    return text + refused;
}

CentralForwarder::CentralForwarder(CentralSettings settings, std::filesystem::path recordFile)
    : shared_(std::make_shared<Shared>()) {
    shared_->settings = std::move(settings);
    shared_->recordFile = std::move(recordFile);
    shared_->label = serverLabel(shared_->settings.url);
    shared_->target = shared_->label + " " + shared_->settings.benchId;
    shared_->status.state = CentralState::Starting;
    shared_->status.server = shared_->label.empty() ? translate("Central", "（地址有误）")
                                                    : serverLabel(shared_->settings.url, nullptr,
                                                                  translate("Central", "本机"));
    shared_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

CentralForwarder::~CentralForwarder() {
    stop();
    sqlite3_close(progressDb_);
}

const std::string& CentralForwarder::target() const { return shared_->target; }

void CentralForwarder::start() {
    if (worker_.joinable()) return;
    worker_ = std::thread([shared = shared_] {
        {
            Worker worker(shared);
            worker.run();
        }
        std::lock_guard lock(shared->mutex);
        shared->finished = true;
        shared->finishedCv.notify_all();
    });
}

void CentralForwarder::stop() {
    if (!worker_.joinable()) return;
    shared_->stopping = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(shared_->wakeFd, &one, sizeof one);
    std::unique_lock lock(shared_->mutex);
    const bool finished =
        shared_->finishedCv.wait_for(lock, std::chrono::seconds(1), [this] { return shared_->finished; });
    lock.unlock();
    if (finished) worker_.join();
    else worker_.detach();  // it holds its own share of the state
}

CentralStatus CentralForwarder::status() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->status;
}

bool CentralForwarder::saveProgress() {
    std::map<std::int64_t, Progress> batch;
    std::vector<Refusal> refusals;
    {
        std::lock_guard lock(shared_->mutex);
        batch.swap(shared_->toSave);
        refusals.swap(shared_->refusalsToSave);
    }
    if (batch.empty() && refusals.empty()) return true;
    bool ok = true;
    if (!progressDb_) {
        ok = sqlite3_open_v2(shared_->recordFile.c_str(), &progressDb_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                             nullptr) == SQLITE_OK;
        // No busy wait: this runs on the window's thread. Nor a wait for the disk: its
        // commit is made durable by the record's once-a-second checkpoint like any other
        // (SQLite's default, FULL, would fsync the WAL here under the write lock, and the
        // record's writer gives up on a lock held longer than 50 ms), and no automatic
        // checkpoint may land on this commit either.
        if (ok) {
            sqlite3_busy_timeout(progressDb_, 0);
            sqlite3_exec(progressDb_, "PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=0", nullptr, nullptr,
                         nullptr);
        }
    }
    sqlite3_stmt* s = nullptr;
    if (ok)
        ok = sqlite3_prepare_v2(progressDb_,
                                "INSERT INTO forwarding(target, session, forwarded_seq, forwarded_clear, "
                                "sent_ended_utc_ms, sent_recovered_utc_ms) VALUES(?1, ?2, ?3, ?4, ?5, ?6) "
                                "ON CONFLICT(target, session) DO UPDATE SET forwarded_seq = excluded.forwarded_seq, "
                                "forwarded_clear = excluded.forwarded_clear, sent_ended_utc_ms = "
                                "excluded.sent_ended_utc_ms, sent_recovered_utc_ms = excluded.sent_recovered_utc_ms",
                                -1, &s, nullptr) == SQLITE_OK;
    if (ok) ok = sqlite3_exec(progressDb_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (ok) {
        for (const auto& [session, p] : batch) {
            sqlite3_reset(s);
            sqlite3_bind_text(s, 1, shared_->target.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int64(s, 2, session);
            sqlite3_bind_int64(s, 3, p.seq);
            sqlite3_bind_int64(s, 4, p.clear);
            if (p.ended) sqlite3_bind_int64(s, 5, *p.ended);
            else sqlite3_bind_null(s, 5);
            if (p.recovered) sqlite3_bind_int64(s, 6, *p.recovered);
            else sqlite3_bind_null(s, 6);
            if (sqlite3_step(s) != SQLITE_DONE) {
                ok = false;
                break;
            }
        }
        // Set aside with the position that passes them, so neither is kept without the other.
        sqlite3_stmt* r = nullptr;
        if (ok && !refusals.empty())
            ok = sqlite3_prepare_v2(progressDb_,
                                    "INSERT OR REPLACE INTO forwarding_refused(target, session, seq, sql_state, reason, "
                                    "refused_utc_ms) VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
                                    -1, &r, nullptr) == SQLITE_OK;
        for (std::size_t i = 0; ok && i < refusals.size(); ++i) {
            const Refusal& f = refusals[i];
            sqlite3_reset(r);
            sqlite3_bind_text(r, 1, shared_->target.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int64(r, 2, f.session);
            sqlite3_bind_int64(r, 3, f.seq);
            sqlite3_bind_text(r, 4, f.sqlState.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(r, 5, f.reason.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int64(r, 6, f.atUtcMs);
            ok = sqlite3_step(r) == SQLITE_DONE;
        }
        sqlite3_finalize(r);
        ok = ok && sqlite3_exec(progressDb_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!ok) sqlite3_exec(progressDb_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(s);
    if (!ok) {
        // Kept for the next call; anything the worker confirmed meanwhile is newer.
        std::lock_guard lock(shared_->mutex);
        for (auto& [session, p] : batch) shared_->toSave.try_emplace(session, p);
        shared_->refusalsToSave.insert(shared_->refusalsToSave.begin(), refusals.begin(), refusals.end());
    }
    return ok;
}

}  // namespace clocktest
