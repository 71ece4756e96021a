// SPDX-License-Identifier: GPL-3.0-or-later
// The forwarder's worker: takes batches from the outbox (outbox.h) to the central server
// over its link (pg_link.h), one server transaction each, brings the server's layout up
// to date, and retries with a growing pause; the window only reads its status.
#include "core/central/forwarder.h"

#include <libpq-fe.h>
#include <poll.h>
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
#include "core/central/outbox.h"
#include "core/central/pg_link.h"
#include "core/time/timer.h"
#include "core/text/words.h"

namespace clocktest {

namespace {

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

}  // namespace

using outbox::Pending;
using outbox::Progress;
using outbox::Refusal;
using outbox::SessionRow;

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
    ~Worker() { link_.close(); }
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
    outbox::Outbox outbox_;
    CentralFault fault_ = CentralFault::None;
    std::string detail_, sqlState_;
    bool everUp_ = false;
    std::int64_t nextHeartbeat_ = 0;  // steady ms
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
    st.behind = outbox_.behind();
    st.behindSince = outbox_.behind() > 0 ? outbox_.behindSince() : std::nullopt;
    st.forwarded = forwarded_;
    st.alreadyThere = alreadyThere_;
    st.refused = outbox_.refusedCount();
    st.refusedSqlState = outbox_.refusedSqlState();
    if (fault_ != CentralFault::None) st.state = CentralState::Failing;
    else if (!everUp_) st.state = CentralState::Starting;
    else st.state = outbox_.pending().empty() ? CentralState::UpToDate : CentralState::Behind;
}

// The outbox open and scanned; a fault of the local record otherwise.
bool Worker::openLocal() {
    std::string why;
    if (outbox_.open(s_->recordFile, s_->target, &why) && outbox_.scan(&why)) return true;
    failed(CentralFault::LocalRecord, why);
    return false;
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
    Progress next = outbox_.progress(r.id);
    const std::string& bench = s_->settings.benchId;

    outbox::Batch batch;
    std::string why;
    if (!outbox_.read(p, s_->settings.batchReadings, batch, &why)) {
        failed(CentralFault::LocalRecord, why);
        return false;
    }
    const std::size_t readingCount = batch.readings();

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
        if (!insertReadings(session, batch.values, batch.isNull, 0, readingCount, r.id, batch.refused)) return false;
    }
    next.seq = batch.lastSeq;
    if (!batch.clears.empty()) {
        std::string sql = "INSERT INTO clears(bench, session, clear_id, channel, utc_ms, last_seq, undone_order) VALUES";
        const std::string session = std::to_string(r.id);
        std::vector<const char*> params{bench.c_str(), session.c_str()};
        int n = 3;
        for (std::size_t i = 0; i < batch.clears.size(); ++i) {
            const outbox::Clear& c = batch.clears[i];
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
        next.clear = batch.lastClear;
    }
    if (batch.allClears) next.undoSent = batch.undoState;
    if (!link_.run("COMMIT", {}, t)) return false;
    // Confirmed: only now does the position move, here and in the record.
    outbox_.confirmed(r.id, next, batch.refused);
    std::lock_guard lock(s_->mutex);
    s_->toSave[r.id] = next;
    for (Refusal& f : batch.refused) s_->refusalsToSave.push_back(std::move(f));
    return true;
}

// Inserts the readings from … to (indexes into the batch) under a savepoint. When the
// server refuses them for their content, the savepoint is rolled back and each half is
// tried on its own, down to the single readings it refuses: one bad reading among n costs
// about 2 log2(n) statements, and every other reading of the batch still goes in.
bool Worker::insertReadings(const std::string& session, const std::vector<std::string>& values,
                            const std::vector<bool>& isNull, std::size_t from, std::size_t to, std::int64_t sessionId,
                            std::vector<Refusal>& refused) {
    constexpr auto kColumns = static_cast<std::size_t>(outbox::kReadingColumns);
    const int t = s_->settings.queryTimeoutMs;
    const std::string& bench = s_->settings.benchId;
    std::string sql =
        "INSERT INTO readings(bench, session, seq, utc_ms, utc_offset_min, channel, sign_byte, count, mode, text, "
        "value, limit_text, verdict, unit_serial, backlog, bench_flag, check_bias) VALUES";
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
                           withoutSecrets(refusal.message, s_->settings.url), outbox::nowUtcMs()});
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
        const bool localOk = openLocal();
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
        if (ok && outbox_.pending().empty() && steadyMs() >= nextHeartbeat_) {
            // A bench with nothing to send still tells the server it is running, so the
            // factory view can tell an idle bench from one that is off.
            ok = link_.run("UPDATE benches SET last_seen = now() WHERE id = $1", {s_->settings.benchId.c_str()},
                           s_->settings.queryTimeoutMs);
            if (ok) nextHeartbeat_ = steadyMs() + std::max(100, s_->settings.heartbeatMs);
        }
        if (ok && outbox_.pending().empty()) {
            fault_ = CentralFault::None;
            publish();
            idle(s_->settings.pollMs);
            continue;
        }
        if (ok) ok = forwardOne(outbox_.pending().front());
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
        // The fault is published at the top of the loop, after the record is looked at
        // again: published here, it went out with the backlog as it was before the
        // attempt (none, when the server went down during a heartbeat while readings were
        // being recorded), and the status said nothing waited until the next pass.
    }
}

}  // namespace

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

CentralForwarder::~CentralForwarder() { stop(); }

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
    const bool ok = outbox::saveProgress(progressDb_, shared_->recordFile, shared_->target, batch, refusals);
    if (!ok) {
        // Kept for the next call; anything the worker confirmed meanwhile is newer.
        std::lock_guard lock(shared_->mutex);
        for (auto& [session, p] : batch) shared_->toSave.try_emplace(session, p);
        shared_->refusalsToSave.insert(shared_->refusalsToSave.begin(), refusals.begin(), refusals.end());
    }
    return ok;
}

}  // namespace clocktest
