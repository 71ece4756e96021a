// SPDX-License-Identifier: GPL-3.0-or-later
// Forwarding to a real PostgreSQL 15 server, started by scripts/test.d/central: two benches
// through a server restart, a resend that must not double, passwords, a newer layout.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "core/central/central_schema.h"
#include "core/central/forwarder.h"
#include "core/record/record_store.h"
#include "support/central_server.h"
#include "support/record_support.h"

namespace {

using namespace clocktest;
using central_test::Pg;
using central_test::Server;
using central_test::localReadings;
using central_test::serverReadings;
using record_test::Db;
using record_test::TempDir;

class CentralPg : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Server::available()) FAIL() << Server::why();
    }
};

CentralSettings settingsFor(const std::string& url, const std::string& bench) {
    CentralSettings s;
    s.url = url;
    s.benchId = bench;
    s.benchName = "台 " + bench;
    s.connectTimeoutMs = 3000;
    s.queryTimeoutMs = 3000;
    s.maxRetryMs = 1000;
    s.pollMs = 50;
    s.batchReadings = 400;
    return s;
}

// Waits up to timeoutMs for done(), doing what the window's thread does meanwhile.
bool waitUntil(const std::function<bool()>& done, int timeoutMs, const std::function<void()>& meanwhile = {}) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (meanwhile) meanwhile();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// A bench: its own record file, written as the window writes it.
struct Bench {
    TempDir dir;
    RecordStore store{dir.path()};
    std::int64_t t = 1'700'000'000'000;
    int appended = 0;

    Bench() {
        EXPECT_TRUE(store.open(t).recording);
        store.startSession(record_test::session(t));
    }
    // One chunk of readings, a clear of channel 2 now and then, committed as one batch.
    void chunk(int readings) {
        for (int i = 0; i < readings; ++i) {
            ++appended;
            auto r = record_test::reading(t += 37, appended % 5 + 1, (appended % 3 ? "+" : "-") + std::to_string(appended % 40) + ".5",
                                          appended % 11 == 0 ? Verdict::Fail : Verdict::Pass);
            if (appended % 4 == 0) r.unitSerial = "SN" + std::to_string(appended / 4);
            // Now and then a backlog after a stall, a reference clock's check, a reading on
            // a channel whose check failed: the server is to know them as the record does.
            r.backlog = appended % 7 == 0;
            if (appended % 13 == 0) {
                r.benchFlag = appended % 2 ? BenchFlag::CheckPass : BenchFlag::CheckFail;
                r.checkBias = appended % 2 ? 0.125 : -2.0625;
            } else if (appended % 17 == 0) {
                r.benchFlag = BenchFlag::AfterFailedCheck;
            }
            store.append(r);
        }
        if (appended % 500 == 0) store.clearChannel(2, t);
        EXPECT_TRUE(store.commit());
    }
    std::filesystem::path file() const { return store.filePath(); }
};

TEST_F(CentralPg, TwoBenchesForwardEveryReadingOnceThroughAServerRestart) {
    const std::string url = Server::freshDatabase("two_benches");
    Bench a, b;
    a.chunk(300);
    b.chunk(300);
    // Both meet the empty database at once: the layout is made once.
    CentralForwarder fa(settingsFor(url, "bench-a"), a.file());
    CentralForwarder fb(settingsFor(url, "bench-b"), b.file());
    fa.start();
    fb.start();
    const auto saveBoth = [&] {
        fa.saveProgress();
        fb.saveProgress();
    };
    for (int i = 0; i < 30; ++i) {
        a.chunk(50);
        b.chunk(50);
        saveBoth();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(waitUntil([&] { return fa.status().forwarded > 0 && fb.status().forwarded > 0; }, 20000, saveBoth));

    // The server goes down mid-way; the benches go on recording.
    ASSERT_TRUE(Server::stop());
    for (int i = 0; i < 20; ++i) {
        a.chunk(50);
        b.chunk(50);
        saveBoth();
    }
    ASSERT_TRUE(waitUntil(
        [&] { return fa.status().state == CentralState::Failing && fb.status().state == CentralState::Failing; },
        20000, saveBoth));
    const CentralStatus down = fa.status();
    EXPECT_GT(down.behind, 0u);
    EXPECT_TRUE(down.behindSince.has_value());
    const std::string text = centralStatusText(down);
    EXPECT_NE(text.find("待转发"), std::string::npos) << text;
    EXPECT_NE(text.find("恢复后自动补发"), std::string::npos) << text;

    ASSERT_TRUE(Server::start());
    for (int i = 0; i < 10; ++i) {
        a.chunk(50);
        b.chunk(50);
    }
    a.store.endSession(a.t + 1000);
    // Done when the server holds every reading and the session's end. Not by the forwarders'
    // own counts: a batch the server took just as it was stopped is sent again, and the
    // server keeps only one of each, so "taken this run" may stay below what was recorded.
    Pg watch(url);
    const auto count = [&](const char* bench) {
        return watch.value(std::string("SELECT count(*) FROM readings WHERE bench = '") + bench + "'");
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            return fa.status().state == CentralState::UpToDate && fb.status().state == CentralState::UpToDate &&
                   count("bench-a") == std::to_string(a.appended) && count("bench-b") == std::to_string(b.appended) &&
                   watch.value("SELECT ended_utc_ms FROM sessions WHERE bench = 'bench-a'") ==
                       std::to_string(a.t + 1000);
        },
        60000, saveBoth))
        << centralStatusText(fa.status()) << " / " << centralStatusText(fb.status());
    fa.stop();
    fb.stop();
    saveBoth();

    EXPECT_EQ(a.appended, 3300);
    Pg pg(url);
    for (Bench* bench : {&a, &b}) {
        const std::string id = bench == &a ? "bench-a" : "bench-b";
        const auto local = localReadings(bench->file());
        ASSERT_EQ(local.size(), static_cast<std::size_t>(bench->appended));
        EXPECT_EQ(central_test::firstDifference(serverReadings(pg, id), local), "") << id;
        // The local record is whole and was never written past the window's store.
        Db db(bench->file());
        EXPECT_EQ(db.value("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(bench->store.status().notRecorded, 0u);
        EXPECT_EQ(pg.value("SELECT count(*) FROM clears WHERE bench = '" + id + "'"),
                  db.value("SELECT count(*) FROM clears"));
        // What the server confirmed is remembered, so the next start sends nothing again.
        EXPECT_EQ(db.value("SELECT forwarded_seq FROM forwarding"), std::to_string(bench->appended));
    }
    EXPECT_EQ(pg.value("SELECT ended_utc_ms FROM sessions WHERE bench = 'bench-a'"), std::to_string(a.t + 1000));
    EXPECT_EQ(pg.value("SELECT ended_utc_ms FROM sessions WHERE bench = 'bench-b'"), "NULL");
    // Every layout step this program knows, each once, in order.
    std::string steps;
    for (int k = 1; k <= kCentralSchemaVersion; ++k)
        steps += (k > 1 ? "," : "") + std::to_string(k) + " " + kCentralSchemaSteps[k - 1].file;
    EXPECT_EQ(pg.value("SELECT string_agg(version || ' ' || file, ',' ORDER BY version) FROM schema_version"), steps);
    EXPECT_EQ(pg.value("SELECT string_agg(id || '=' || name, ',' ORDER BY id) FROM benches"),
              "bench-a=台 bench-a,bench-b=台 bench-b");
    // Every 13th reading is a check of a reference clock, no product reading: the yield
    // leaves it out.
    const auto products = [](int appended, int every) {
        int n = 0;
        for (int i = 1; i <= appended; ++i) n += i % every == 0 && i % 13 != 0;
        return n;
    };
    EXPECT_EQ(pg.value("SELECT sum(readings) FROM yield_per_bench_day"),
              std::to_string(products(a.appended, 1) + products(b.appended, 1)));
    EXPECT_EQ(pg.value("SELECT sum(failed) FROM yield_per_bench_day WHERE bench = 'bench-a'"),
              std::to_string(products(a.appended, 11)));
}

TEST_F(CentralPg, ASecondSendAfterLostConfirmationsNeverDoubles) {
    const std::string url = Server::freshDatabase("resend");
    Bench a;
    for (int i = 0; i < 10; ++i) a.chunk(200);
    {
        CentralForwarder f(settingsFor(url, "bench-a"), a.file());
        f.start();
        ASSERT_TRUE(waitUntil([&] { return f.status().state == CentralState::UpToDate; }, 30000));
        EXPECT_EQ(f.status().forwarded, 2000u);
        // The confirmations never reach the record: as if the program died at once.
    }
    ASSERT_EQ(Db(a.file()).value("SELECT count(*) FROM forwarding"), "0");
    a.chunk(100);
    CentralForwarder again(settingsFor(url, "bench-a"), a.file());
    again.start();
    ASSERT_TRUE(waitUntil([&] { return again.status().state == CentralState::UpToDate; }, 30000, [&] { again.saveProgress(); }));
    const CentralStatus s = again.status();
    EXPECT_EQ(s.forwarded, 100u);
    EXPECT_EQ(s.alreadyThere, 2000u);
    Pg pg(url);
    // The summaries count each product reading once too: the resent ones were not
    // inserted. The 161 checks among the 2 100 (every 13th) are no product readings.
    EXPECT_EQ(pg.value("SELECT sum(readings) || ' ' || sum(passed + failed) FROM bench_day"), "1939 1939");
    EXPECT_EQ(pg.value("SELECT sum(readings) FROM unit_day"),
              pg.value("SELECT count(*) FROM readings WHERE unit_serial IS NOT NULL "
                       "AND coalesce(bench_flag, '') NOT IN ('check_pass', 'check_fail')"));
    EXPECT_EQ(pg.value("SELECT sum(checks) FROM bench_check_day"), "161");
    EXPECT_EQ(pg.value("SELECT count(*) FROM (SELECT DISTINCT bench, local_day(utc_ms, utc_offset_min), unit_serial, mode, "
                       "limit_text FROM readings "
                       "WHERE unit_serial IS NOT NULL AND coalesce(bench_flag, '') NOT IN ('check_pass', 'check_fail')) u"),
              pg.value("SELECT count(*) FROM unit_day"));
    EXPECT_EQ(central_test::firstDifference(serverReadings(pg, "bench-a"), localReadings(a.file())), "");
}

// The server takes every insert of a batch and then refuses the COMMIT (a deferred
// constraint, checked only then): nothing of the batch is there, so the record's
// forwarded position must not move, and once the server takes commits again every reading
// arrives, once.
TEST_F(CentralPg, ACommitTheServerRefusesMovesNoPositionAndLosesNoReading) {
    const std::string url = Server::freshDatabase("refused_commit");
    Bench a;
    a.chunk(100);
    CentralForwarder f(settingsFor(url, "bench-a"), a.file());
    f.start();
    const auto save = [&] { f.saveProgress(); };
    Pg pg(url);
    const auto onServer = [&] { return pg.value("SELECT count(*) FROM readings WHERE bench = 'bench-a'"); };
    const auto position = [&] { return Db(a.file()).value("SELECT forwarded_seq FROM forwarding"); };
    ASSERT_TRUE(waitUntil([&] { return f.status().state == CentralState::UpToDate && position() == "100"; }, 30000,
                          save))
        << centralStatusText(f.status());
    ASSERT_EQ(onServer(), "100");

    // Each refusal counts in a sequence, which a rolled-back transaction does not undo.
    pg.exec(R"sql(
        CREATE SEQUENCE refusals;
        CREATE TABLE commit_gate(refuse boolean NOT NULL);
        INSERT INTO commit_gate VALUES (true);
        CREATE FUNCTION refuse_at_commit() RETURNS trigger LANGUAGE plpgsql AS $$
        BEGIN
            IF (SELECT refuse FROM commit_gate) THEN
                PERFORM nextval('refusals');
                RAISE EXCEPTION 'refused at commit';
            END IF;
            RETURN NULL;
        END $$;
        CREATE CONSTRAINT TRIGGER refuse_at_commit AFTER INSERT ON readings
            DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION refuse_at_commit();
    )sql");
    a.chunk(50);
    a.chunk(50);
    const auto refusedAtLeast = [&](int times) {
        return pg.value("SELECT is_called AND last_value >= " + std::to_string(times) + " FROM refusals") == "t";
    };
    ASSERT_TRUE(waitUntil([&] { return refusedAtLeast(1); }, 30000, save)) << centralStatusText(f.status());
    save();
    EXPECT_EQ(position(), "100");
    // Refused again: the batch is sent again, as nothing of it is on the server.
    ASSERT_TRUE(waitUntil([&] { return refusedAtLeast(2); }, 15000, save)) << centralStatusText(f.status());
    save();
    EXPECT_EQ(position(), "100");
    EXPECT_EQ(onServer(), "100");
    const CentralStatus refused = f.status();
    EXPECT_EQ(refused.state, CentralState::Failing);
    EXPECT_EQ(refused.behind, 100u) << centralStatusText(refused);
    EXPECT_EQ(refused.fault, CentralFault::Refused);
    EXPECT_EQ(refused.sqlState, "P0001");

    pg.exec("UPDATE commit_gate SET refuse = false");
    ASSERT_TRUE(waitUntil([&] { return f.status().state == CentralState::UpToDate && position() == "200"; }, 30000,
                          save))
        << centralStatusText(f.status()) << "; position " << position() << ", on the server " << onServer();
    f.stop();
    EXPECT_EQ(onServer(), "200");
    EXPECT_EQ(central_test::firstDifference(serverReadings(pg, "bench-a"), localReadings(a.file())), "");
}

// Each way a password reaches libpq, and a wrong one: the status never shows it.
TEST_F(CentralPg, PasswordsComeFromTheUriOrAPassFileAndAreNeverShown) {
    const std::string password = "Tr0ub4dor&3-secret";
    // The database goes first: the role cannot be dropped while it owns tables in one left
    // by an earlier run on the same server (the sanitizer build runs after the normal one).
    const std::string adminUrl = Server::freshDatabase("passwords");
    Pg admin(Server::admin());
    admin.exec("DROP ROLE IF EXISTS clocktest_pw");
    admin.exec("CREATE ROLE clocktest_pw LOGIN PASSWORD '" + password + "'");
    Pg(adminUrl).exec("GRANT ALL ON SCHEMA public TO clocktest_pw");
    const std::string url = Server::asUser(adminUrl, "clocktest_pw");
    TempDir passDir;
    const auto passFile = passDir.path() / "pgpass";
    record_test::writeBytes(passFile, "*:*:passwords:clocktest_pw:" + password + "\n");
    std::filesystem::permissions(passFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    struct Case {
        const char* name;
        std::string url;
        bool passFile;
        CentralState expected;
        CentralFault fault;
    };
    const Case cases[] = {
        {"in the connection string", url + " password=" + password, false, CentralState::UpToDate, CentralFault::None},
        {"from PGPASSFILE", url, true, CentralState::UpToDate, CentralFault::None},
        {"wrong", url + " password=" + password + "x", false, CentralState::Failing, CentralFault::Auth},
        {"none at all", url, false, CentralState::Failing, CentralFault::Auth},
    };
    Bench a;
    a.chunk(20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.passFile) ::setenv("PGPASSFILE", passFile.c_str(), 1);
        else ::setenv("PGPASSFILE", "/nonexistent", 1);
        CentralForwarder f(settingsFor(c.url, "bench-a"), a.file());
        f.start();
        EXPECT_TRUE(waitUntil([&] { return f.status().state == c.expected; }, 20000)) << centralStatusText(f.status());
        const CentralStatus s = f.status();
        EXPECT_EQ(s.fault, c.fault) << s.detail;
        for (const std::string& shown : {centralStatusText(s), s.detail, s.server})
            EXPECT_EQ(shown.find("Tr0ub4dor"), std::string::npos) << shown;
        EXPECT_NE(centralStatusText(s).find("clocktest_pw@"), std::string::npos) << centralStatusText(s);
        if (c.expected == CentralState::Failing) {
            EXPECT_NE(centralStatusText(s).find("拒绝登录"), std::string::npos) << centralStatusText(s);
        }
    }
    ::unsetenv("PGPASSFILE");
}

TEST_F(CentralPg, ALayoutFromANewerProgramIsLeftAlone) {
    const std::string url = Server::freshDatabase("newer_layout");
    Pg pg(url);
    pg.exec("CREATE TABLE schema_version(version integer PRIMARY KEY, file text NOT NULL, applied_at timestamptz)");
    for (int k = 1; k <= kCentralSchemaVersion + 1; ++k)
        pg.exec("INSERT INTO schema_version VALUES (" + std::to_string(k) + ", '" +
                (k <= kCentralSchemaVersion ? kCentralSchemaSteps[k - 1].file : "9999_future.sql") + "', now())");
    Bench a;
    a.chunk(10);
    CentralForwarder f(settingsFor(url, "bench-a"), a.file());
    f.start();
    ASSERT_TRUE(waitUntil([&] { return f.status().state == CentralState::Failing; }, 20000));
    EXPECT_EQ(f.status().fault, CentralFault::NewerSchema);
    EXPECT_EQ(f.status().behind, 10u);
    EXPECT_EQ(pg.value("SELECT to_regclass('readings') IS NULL"), "t");
}

// A clear undone at the bench (清屏, then Ctrl+Z) is undone on the server too, and a redo
// puts it back in force: the server's clears agree with the bench's record, through a
// restart of the forwarder while the session runs and after it ends.
TEST_F(CentralPg, UndoneClearsReachTheServerAndFollowARedo) {
    const std::string url = Server::freshDatabase("undone_clears");
    Pg pg(url);
    Bench a;
    const auto local = [&] {
        std::vector<std::vector<std::string>> rows;
        for (auto r : Db(a.file()).rows("SELECT session, rowid, channel, last_seq, undone_order FROM clears ORDER BY session, rowid"))
            rows.push_back(std::move(r));
        return rows;
    };
    const auto onServer = [&] {
        if (pg.value("SELECT to_regclass('clears') IS NOT NULL") != "t") return std::vector<std::vector<std::string>>{};
        return pg.rows("SELECT session, clear_id, channel, last_seq, undone_order FROM clears WHERE bench = 'bench-u' "
                       "ORDER BY session, clear_id");
    };
    const auto act = [&](const std::function<void()>& what) {
        what();
        EXPECT_TRUE(a.store.commit());
    };
    a.chunk(10);
    act([&] {
        a.store.clearChannel(2, a.t += 10);
        a.store.clearChannel(3, a.t += 10);
    });
    a.chunk(10);
    {
        CentralForwarder f(settingsFor(url, "bench-u"), a.file());
        f.start();
        const auto agrees = [&] { return onServer() == local(); };
        ASSERT_TRUE(waitUntil(agrees, 20000, [&] { f.saveProgress(); })) << "server has " << onServer().size() << " clears";
        ASSERT_EQ(onServer().size(), 2u);

        act([&] { a.store.undoClear(2, a.t += 10, true); });
        ASSERT_EQ(local()[0][4], "1");
        EXPECT_TRUE(waitUntil(agrees, 20000, [&] { f.saveProgress(); })) << onServer()[0][4];
        act([&] { a.store.undoClear(3, a.t += 10, true); });
        act([&] { a.store.undoClear(2, a.t += 10, false); });  // a redo
        ASSERT_EQ(local()[0][4], "NULL");
        ASSERT_EQ(local()[1][4], "2");
        EXPECT_TRUE(waitUntil(agrees, 20000, [&] { f.saveProgress(); })) << onServer()[1][4];
        // Undone at once after a clear of its own, before any batch sends it.
        act([&] {
            a.store.clearChannel(4, a.t += 10);
            a.store.undoClear(4, a.t += 10, true);
        });
        EXPECT_TRUE(waitUntil(agrees, 20000, [&] { f.saveProgress(); }));
        f.stop();
        f.saveProgress();
    }
    // While no forwarder runs the operator redoes a clear; the next one learns it.
    act([&] { a.store.undoClear(3, a.t += 10, false); });
    a.chunk(5);
    {
        CentralForwarder f(settingsFor(url, "bench-u"), a.file());
        f.start();
        EXPECT_TRUE(waitUntil([&] { return onServer() == local(); }, 20000, [&] { f.saveProgress(); }))
            << "server: " << onServer()[1][4] << ", bench: " << local()[1][4];
        f.stop();
        f.saveProgress();
    }
    // The session ends with a clear undone last: the next start's forwarder sends the end
    // and the server still agrees.
    act([&] { a.store.undoClear(2, a.t += 10, true); });
    a.store.endSession(a.t += 10);
    CentralForwarder f(settingsFor(url, "bench-u"), a.file());
    f.start();
    EXPECT_TRUE(waitUntil(
        [&] {
            return onServer() == local() &&
                   pg.value("SELECT ended_utc_ms FROM sessions WHERE bench = 'bench-u'") == std::to_string(a.t);
        },
        20000, [&] { f.saveProgress(); }));
    EXPECT_EQ(onServer(), local());
}

}  // namespace

// A record written before its text was kept as UTF-8 (or by any other hand) holds bytes
// PostgreSQL refuses (SQLSTATE 22021), and a NUL it cannot store at all. Each poisoned
// reading sits between good ones in a batch: the server gets every good reading exactly
// once, the poisoned ones are set aside in the local record with the server's reason and
// told in the status line, and readings recorded later keep flowing, also after a restart.
TEST_F(CentralPg, APoisonedReadingIsSetAsideAndEveryGoodOneArrivesOnce) {
    const std::string url = Server::freshDatabase("poisoned");
    Bench a;
    a.chunk(400);
    {
        Db raw(a.file(), false);
        raw.exec("UPDATE readings SET limit_text = CAST(X'312E37C3EB' AS TEXT) WHERE seq = 137");
        raw.exec("UPDATE readings SET unit_serial = CAST(X'534E00' AS TEXT) WHERE seq = 301");
    }
    const std::vector<std::int64_t> poisoned{137, 301};
    {
        CentralForwarder f(settingsFor(url, "bench-a"), a.file());
        f.start();
        ASSERT_TRUE(waitUntil([&] { return f.status().state == CentralState::UpToDate && f.status().refused == 2; },
                              30000, [&] { f.saveProgress(); }))
            << centralStatusText(f.status());
        const std::string text = centralStatusText(f.status());
        EXPECT_NE(text.find("已全部转发"), std::string::npos) << text;
        EXPECT_NE(text.find("2 个读数服务器拒收"), std::string::npos) << text;
        // Later readings flow past them.
        a.chunk(100);
        ASSERT_TRUE(waitUntil([&] { return f.status().state == CentralState::UpToDate && f.status().forwarded == 498; },
                              30000, [&] { f.saveProgress(); }))
            << centralStatusText(f.status()) << " forwarded " << f.status().forwarded;
        f.stop();
        f.saveProgress();
    }
    Pg pg(url);
    EXPECT_EQ(pg.value("SELECT count(*) FROM readings WHERE bench = 'bench-a'"), "498");
    EXPECT_EQ(pg.value("SELECT count(DISTINCT seq) FROM readings WHERE bench = 'bench-a'"), "498");
    EXPECT_EQ(pg.value("SELECT string_agg(seq::text, ',' ORDER BY seq) FROM readings WHERE seq IN (136, 137, 138, 300, "
                       "301, 302)"),
              "136,138,300,302");
    Db db(a.file());
    const auto refused = db.rows(
        "SELECT seq, sql_state, CASE WHEN reason LIKE '%invalid byte sequence%' THEN 'bytes' "
        "WHEN reason LIKE '%NUL%' THEN 'nul' ELSE reason END FROM forwarding_refused ORDER BY seq");
    EXPECT_EQ(refused, (std::vector<std::vector<std::string>>{{"137", "22021", "bytes"}, {"301", "22021", "nul"}}));
    EXPECT_EQ(db.value("SELECT forwarded_seq FROM forwarding"), "500");

    // The next start sends nothing again, still tells the two, and takes new readings on.
    a.chunk(10);
    CentralForwarder again(settingsFor(url, "bench-a"), a.file());
    again.start();
    ASSERT_TRUE(waitUntil([&] { return again.status().state == CentralState::UpToDate && again.status().forwarded == 10; },
                          30000, [&] { again.saveProgress(); }))
        << centralStatusText(again.status());
    EXPECT_EQ(again.status().refused, 2u);
    EXPECT_EQ(again.status().alreadyThere, 0u);
    EXPECT_EQ(pg.value("SELECT count(*) FROM readings WHERE bench = 'bench-a'"), "508");
}
