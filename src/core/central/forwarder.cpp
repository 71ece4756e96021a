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
#include "core/display/timer.h"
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
    case CentralFault::SessionClash: return translate("Central", "服务器上已有本机同号的会话，但来自另一份记录文件");
    }
    return {};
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
};

struct SessionRow {
    std::int64_t id = 0;
    std::int64_t started = 0;
    std::optional<std::int64_t> ended, recovered, restoredFrom;
    std::string host, version, port, device;
};

struct Pending {
    SessionRow row;
    std::int64_t maxSeq = 0;
    std::int64_t maxClear = 0;
    bool rowChanged = false;
};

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
    std::uint64_t forwarded_ = 0, alreadyThere_ = 0;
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
    Stmt firstPending(db_, "SELECT utc_ms, utc_offset_min FROM readings WHERE session = ?1 AND seq > ?2 ORDER BY seq LIMIT 1");
    bool ok = sessions && maxSeq && maxClear && firstPending;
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
            const Progress& done = progress_[r.id];
            p.rowChanged = !done.rowSent || done.ended != r.ended || done.recovered != r.recovered;
            const bool work = p.rowChanged || done.seq < p.maxSeq || done.clear < p.maxClear;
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
    Stmt clears(db_, "SELECT rowid, channel, utc_ms, last_seq FROM clears WHERE session = ?1 AND rowid > ?2 ORDER BY rowid");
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
    while ((rc = sqlite3_step(rows.s)) == SQLITE_ROW) {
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
        lastSeq = sqlite3_column_int64(rows.s, 0);
    }
    struct Clear {
        std::string id, channel, utcMs, lastSeq;
    };
    std::vector<Clear> clearRows;
    std::int64_t lastClear = next.clear;
    if (rc == SQLITE_DONE) {
        sqlite3_bind_int64(clears.s, 1, r.id);
        sqlite3_bind_int64(clears.s, 2, next.clear);
        // A clear goes with the batch holding the readings before it, never ahead of them.
        while ((rc = sqlite3_step(clears.s)) == SQLITE_ROW && sqlite3_column_int64(clears.s, 3) <= lastSeq) {
            clearRows.push_back({textAt(clears.s, 0), textAt(clears.s, 1), textAt(clears.s, 2), textAt(clears.s, 3)});
            lastClear = sqlite3_column_int64(clears.s, 0);
        }
        if (rc == SQLITE_ROW) rc = SQLITE_DONE;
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
        std::string sql =
            "INSERT INTO readings(bench, session, seq, utc_ms, utc_offset_min, channel, sign_byte, count, mode, text, "
            "value, limit_text, verdict, unit_serial) VALUES";
        std::vector<const char*> params{bench.c_str()};
        const std::string session = std::to_string(r.id);
        params.push_back(session.c_str());
        params.reserve(2 + values.size());
        int n = 3;
        for (std::size_t i = 0; i < readingCount; ++i) {
            sql += i ? ",($1,$2" : "($1,$2";
            for (int c = 0; c < kColumns; ++c) {
                sql += ",$" + std::to_string(n++);
                const std::size_t k = i * kColumns + static_cast<std::size_t>(c);
                params.push_back(isNull[k] ? nullptr : values[k].c_str());
            }
            sql += ")";
        }
        sql += " ON CONFLICT (bench, session, seq) DO NOTHING";
        PgResult res = link_.exec(sql, params, t);
        if (!res) return false;
        const auto inserted = static_cast<std::uint64_t>(std::atoll(PQcmdTuples(res.get())));
        forwarded_ += inserted;
        alreadyThere_ += readingCount - inserted;
        next.seq = lastSeq;
    }
    if (!clearRows.empty()) {
        std::string sql = "INSERT INTO clears(bench, session, clear_id, channel, utc_ms, last_seq) VALUES";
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
            sql += ")";
        }
        sql += " ON CONFLICT (bench, session, clear_id) DO NOTHING";
        if (!link_.run(sql, params, t)) return false;
        next.clear = lastClear;
    }
    if (!link_.run("COMMIT", {}, t)) return false;
    // Confirmed: only now does the position move, here and in the record.
    progress_[r.id] = next;
    std::lock_guard lock(s_->mutex);
    s_->toSave[r.id] = next;
    return true;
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
    switch (s.state) {
    case CentralState::Off: break;
    case CentralState::Starting: text += translate("Central", "正在连接"); break;
    case CentralState::UpToDate: text += translate("Central", "已全部转发"); break;
    case CentralState::Behind: text += behind.empty() ? translate("Central", "正在转发") : behind; break;
    case CentralState::Failing:
        text += faultText(s.fault, s.sqlState);
        text += behind.empty() ? translate("Central", "；恢复后自动转发")
                               : fill(translate("Central", "；%1，恢复后自动补发"), {behind});
        return text;
    }
    if (s.state == CentralState::Starting && !behind.empty()) text += fill(translate("Central", "；%1"), {behind});
    return text;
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
    {
        std::lock_guard lock(shared_->mutex);
        batch.swap(shared_->toSave);
    }
    if (batch.empty()) return true;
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
        ok = ok && sqlite3_exec(progressDb_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!ok) sqlite3_exec(progressDb_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(s);
    if (!ok) {
        // Kept for the next call; anything the worker confirmed meanwhile is newer.
        std::lock_guard lock(shared_->mutex);
        for (auto& [session, p] : batch) shared_->toSave.try_emplace(session, p);
    }
    return ok;
}

}  // namespace clocktest
