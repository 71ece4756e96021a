// SPDX-License-Identifier: GPL-3.0-or-later
// Forwarding without a server: which server and bench the settings name, what may be
// shown of a connection string, the status line's words, and a server that never answers.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/app/config_file.h"
#include "core/central/central_settings.h"
#include "core/central/forwarder.h"
#include "core/record/record_store.h"
#include "support/record_support.h"

namespace {

using namespace clocktest;
using record_test::TempDir;

TEST(CentralSettings, EnvironmentWinsOverTheFileAndIdentityFallsBackToMachineIdThenHost) {
    TempDir dir;
    const auto machineId = (dir.path() / "machine-id").string();
    record_test::writeBytes(machineId, "0123456789abcdef0123456789abcdef\n");
    struct Case {
        const char* name;
        const char* environment;
        std::string file;
        std::string machineIdFile;
        std::optional<std::string> url, benchId, benchName;
    };
    const Case cases[] = {
        {"nothing set", nullptr, "", machineId, std::nullopt, {}, {}},
        {"empty environment, no file", "", "[central]\nurl=\n", machineId, std::nullopt, {}, {}},
        {"file only", nullptr, "[central]\nurl = postgresql://db/clocks \n", machineId, "postgresql://db/clocks",
         "0123456789abcdef0123456789abcdef", "bench-host"},
        {"environment wins", "host=env dbname=x", "[central]\nurl=postgresql://db/clocks\n", machineId,
         "host=env dbname=x", "0123456789abcdef0123456789abcdef", "bench-host"},
        {"empty environment falls back to the file", "", "[central]\nurl=postgresql://db/clocks\n", machineId,
         "postgresql://db/clocks", "0123456789abcdef0123456789abcdef", "bench-host"},
        {"id and name set", nullptr, "[central]\nurl=postgresql://db/c\nbench_id=line2-07\nbench_name=二线七号台\n",
         machineId, "postgresql://db/c", "line2-07", "二线七号台"},
        {"no machine id", nullptr, "[central]\nurl=postgresql://db/c\n", (dir.path() / "none").string(),
         "postgresql://db/c", "bench-host", "bench-host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = centralSettings(c.environment, ConfigFile::parse(c.file), c.machineIdFile, "bench-host");
        ASSERT_EQ(s.has_value(), c.url.has_value());
        if (!s) continue;
        EXPECT_EQ(s->url, *c.url);
        EXPECT_EQ(s->benchId, *c.benchId);
        EXPECT_EQ(s->benchName, *c.benchName);
    }
}

TEST(CentralSettings, ServerLabelShowsWhereButNeverThePassword) {
    struct Case {
        std::string url;
        std::string label;
    };
    const Case cases[] = {
        {"postgresql://bench:s3cr%40t@db.example:5433/clocks?sslmode=verify-full", "bench@db.example:5433/clocks"},
        {"host=db.example user=bench password=s3cr@t dbname=clocks", "bench@db.example/clocks"},
        {"postgresql:///clocks?host=/run/postgresql&password=s3cr@t", "[/run/postgresql]/clocks"},
        {"dbname=clocks password=s3cr@t", "本机/clocks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(serverLabel(c.url), c.label);
        const std::string quoted = "could not connect using \"" + c.url + "\", password s3cr@t";
        EXPECT_EQ(withoutSecrets(quoted, c.url).find("s3cr"), std::string::npos) << withoutSecrets(quoted, c.url);
    }
    EXPECT_EQ(serverLabel("postgresql://db.example"), "db.example");
    std::string why;
    EXPECT_EQ(serverLabel("postgresql://bench:s3cr@t@db:notaport/clocks?bogus=1", &why), "");
    EXPECT_EQ(why, "连接地址写得不对");
}

TEST(CentralStatus, StatusLineWordsEachState) {
    CentralStatus s;
    EXPECT_EQ(centralStatusText(s), "中央数据库：未设置，读数只记在本机");
    s.server = "bench@db:5432/clocks";
    s.state = CentralState::UpToDate;
    EXPECT_EQ(centralStatusText(s), "中央数据库 bench@db:5432/clocks：已全部转发");
    s.state = CentralState::Behind;
    s.behind = 1234;
    s.behindSince = WallTime::fromLocal({9, 5, 7}, 480);
    EXPECT_EQ(centralStatusText(s), "中央数据库 bench@db:5432/clocks：还有 1234 个读数待转发（最早的在 09:05:07）");
    s.state = CentralState::Failing;
    s.fault = CentralFault::Timeout;
    EXPECT_EQ(centralStatusText(s), "中央数据库 bench@db:5432/clocks：服务器没有回应；还有 1234 个读数待转发"
                                    "（最早的在 09:05:07），恢复后自动补发");
    s.fault = CentralFault::Refused;
    s.sqlState = "23514";
    s.behind = 0;
    EXPECT_EQ(centralStatusText(s), "中央数据库 bench@db:5432/clocks：服务器不接受数据（错误代码 23514）；恢复后自动转发");
}

// A server that takes the connection and then never says a word, as a black-holed
// network or a hung machine does: the forwarder gives up within its deadline, counts
// what waits, and stops at once.
TEST(CentralForwarder, AServerThatNeverAnswersCostsOnlyTheDeadline) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 8), 0);  // never accepted: the kernel completes the handshake, nobody answers
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);

    TempDir dir;
    RecordStore store(dir.path());
    ASSERT_TRUE(store.open(1'700'000'000'000).recording);
    store.startSession(record_test::session(1'700'000'000'000));
    for (int i = 0; i < 25; ++i) store.append(record_test::reading(1'700'000'000'000 + i * 1000, 1, "+1.5"));
    ASSERT_TRUE(store.commit());

    CentralSettings settings;
    settings.url = "postgresql://bench:s3cret@127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/clocks";
    settings.benchId = "b1";
    settings.connectTimeoutMs = 300;
    settings.maxRetryMs = 300;
    CentralForwarder forwarder(settings, store.filePath());
    forwarder.start();
    CentralStatus s;
    for (int i = 0; i < 500 && (s = forwarder.status()).fault != CentralFault::Timeout; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(s.state, CentralState::Failing);
    EXPECT_EQ(s.fault, CentralFault::Timeout);
    EXPECT_EQ(s.behind, 25u);
    ASSERT_TRUE(s.behindSince.has_value());
    EXPECT_EQ(s.behindSince->utcMs, 1'700'000'000'000);
    const std::string text = centralStatusText(s);
    EXPECT_NE(text.find("bench@127.0.0.1:"), std::string::npos) << text;
    EXPECT_NE(text.find("服务器没有回应"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    EXPECT_EQ(s.detail.find("s3cret"), std::string::npos) << s.detail;

    // Stopping ends the wait in progress, not after it.
    const auto before = std::chrono::steady_clock::now();
    forwarder.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(250));
    ::close(listener);
}

}  // namespace
