// SPDX-License-Identifier: GPL-3.0-or-later
// The real window forwarding to a real PostgreSQL server (scripts/test.d/central) while
// readings stream through its pipeline, and the server hangs under SIGSTOP for seconds.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>
#include <algorithm>

#include "shell/app/side_panel.h"
#include "support/app_rig.h"
#include "support/central_server.h"

namespace {

using namespace clocktest;
using namespace clocktest::testing;
using central_test::Pg;
using central_test::Server;

void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool runUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs) runFor(20);
    return done();
}

// Freezes the server whatever happens, and thaws it whatever happens.
struct Frozen {
    Frozen() { Server::freeze(); }
    ~Frozen() { thaw(); }
    void thaw() {
        if (frozen) Server::thaw();
        frozen = false;
    }
    bool frozen = true;
};

TEST(CentralWindow, ReadingsStreamOnWhileTheServerHangsAndEachArrivesOnce) {
    if (!Server::available()) FAIL() << Server::why();
    const std::string url = Server::freshDatabase("window_bench");
    RealTimeAppRig rig;
    CentralSettings settings;
    settings.url = url;
    settings.benchId = "window-bench";
    settings.benchName = "窗口台";
    // Shorter than the freeze, so the worker gives up on the hung server and tries again.
    settings.connectTimeoutMs = 1500;
    settings.queryTimeoutMs = 1500;
    settings.maxRetryMs = 1000;
    settings.pollMs = 100;
    rig.central = settings;
    rig.start();
    ASSERT_NE(rig.app->central(), nullptr);

    // The event loop's lateness: a 10 ms timer that notes how late each tick came.
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = -1, worstLateMs = 0;
    QTimer watchdog;
    watchdog.setTimerType(Qt::PreciseTimer);
    watchdog.setInterval(10);
    QObject::connect(&watchdog, &QTimer::timeout, &watchdog, [&] {
        const qint64 now = clock.elapsed();
        if (lastTick >= 0) worstLateMs = std::max(worstLateMs, now - lastTick - 10);
        lastTick = now;
    });
    // Five channels every 10 ms: 500 readings a second through the real pipeline.
    int rounds = 0;
    QTimer feeder;
    feeder.setInterval(10);
    QObject::connect(&feeder, &QTimer::timeout, &feeder, [&] {
        QByteArray bytes;
        for (int k = 1; k <= 5; ++k) bytes += frameByteArray(k, rounds % 2 ? 0x2B : 0x2D, 100 + rounds % 300);
        rig.feed(bytes);
        ++rounds;
    });
    watchdog.start();
    feeder.start();

    runFor(1500);
    ASSERT_GT(rig.app->central()->status().forwarded, 0u) << centralStatusText(rig.app->central()->status());
    QString statusWhileHung;
    CentralStatus hung;
    {
        Frozen frozen;
        runFor(4000);
        hung = rig.app->central()->status();
        statusWhileHung = rig.app->sidePanel().statusLine()->text();
    }
    runFor(1000);
    feeder.stop();
    // Every reading, counted by the server's own answers, and the status says so.
    const bool caughtUp = runUntil(
        [&] {
            const CentralStatus s = rig.app->central()->status();
            return s.forwarded == static_cast<std::uint64_t>(rounds) * 5 && s.state == CentralState::UpToDate;
        },
        30000);
    watchdog.stop();

    EXPECT_LT(worstLateMs, 100) << "the event loop stalled";
    EXPECT_EQ(hung.state, CentralState::Failing);
    EXPECT_EQ(hung.fault, CentralFault::Timeout) << hung.detail;
    EXPECT_GT(hung.behind, 0u);
    EXPECT_TRUE(statusWhileHung.contains(QStringLiteral("服务器没有回应"))) << statusWhileHung.toStdString();
    EXPECT_TRUE(statusWhileHung.contains(QStringLiteral("个读数待转发"))) << statusWhileHung.toStdString();
    ASSERT_TRUE(caughtUp) << centralStatusText(rig.app->central()->status());
    EXPECT_TRUE(rig.app->sidePanel().statusLine()->text().contains(QStringLiteral("已全部转发")) ||
                runUntil([&] { return rig.app->sidePanel().statusLine()->text().contains(QStringLiteral("已全部转发")); },
                         2000));

    ASSERT_TRUE(rig.app->commitRecord());
    const RecordWriter::State record = rig.app->recordState();
    EXPECT_EQ(record.lastSeq, rounds * 5);
    EXPECT_EQ(record.status.notRecorded, 0u);
    Pg pg(url);
    const auto local = central_test::localReadings(rig.app->recordFile());
    EXPECT_EQ(local.size(), static_cast<std::size_t>(rounds * 5));
    EXPECT_EQ(central_test::firstDifference(central_test::serverReadings(pg, "window-bench"), local), "");
    EXPECT_EQ(record_test::Db(rig.app->recordFile()).value("PRAGMA integrity_check"), "ok");
    std::cout << "streamed " << rounds * 5 << " readings; worst event-loop lateness " << worstLateMs << " ms\n";
}

}  // namespace
