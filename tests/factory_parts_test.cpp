// SPDX-License-Identifier: GPL-3.0-or-later
// The factory view's parts that need no server: where it listens and whether that is the
// loopback, shift times, days, bench-local times and the t quantile of the comparison.
#include <gtest/gtest.h>

#include "central/factory_data.h"
#include "central/factory_server.h"

namespace {

using namespace clocktest::factory;

TEST(FactoryParts, ListenAddressesAndTheLoopback) {
    const struct {
        const char* text;
        bool ok;
        const char* host;
        int port;
        bool loopback;
    } cases[] = {
        {"127.0.0.1:8620", true, "127.0.0.1", 8620, true},
        {"127.0.0.2:80", true, "127.0.0.2", 80, true},
        {"localhost:8620", true, "localhost", 8620, true},
        {"[::1]:8620", true, "::1", 8620, true},
        {"0.0.0.0:8620", true, "0.0.0.0", 8620, false},
        {":8620", true, "0.0.0.0", 8620, false},
        {"[::]:8620", true, "::", 8620, false},
        {"192.168.1.20:8620", true, "192.168.1.20", 8620, false},
        {"128.0.0.1:8620", true, "128.0.0.1", 8620, false},
        {"10.127.0.1:8620", true, "10.127.0.1", 8620, false},
        {"8620", false, "", 0, false},
        {"127.0.0.1:", false, "", 0, false},
        {"127.0.0.1:65536", false, "", 0, false},
        {"127.0.0.1:86x0", false, "", 0, false},
        {"a b:8620", false, "", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = parseListen(c.text);
        ASSERT_EQ(got.has_value(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(got->first, c.host);
        EXPECT_EQ(got->second, c.port);
        EXPECT_EQ(isLoopback(got->first), c.loopback);
    }
}

TEST(FactoryParts, ShiftsAndDays) {
    EXPECT_EQ(parseShifts("22:00,06:00,14:00"), (std::vector<int>{360, 840, 1320}));
    EXPECT_EQ(parseShifts("08:30"), (std::vector<int>{510}));
    for (const char* bad : {"24:00", "6", "06:00;14:00", "06:60", "06:00,", "06:00x"}) EXPECT_FALSE(parseShifts(bad)) << bad;

    EXPECT_EQ(dayFromText("1970-01-01"), 0);
    EXPECT_EQ(dayFromText("2026-12-14"), 20'801);
    EXPECT_EQ(dayText(20'801), "2026-12-14");
    for (const char* bad : {"2026-02-29", "2026-13-01", "2026-1-1", "2026-12-14x", "", "1969-12-31"})
        EXPECT_EQ(dayFromText(bad), -1) << bad;
    // A reading's local time is the bench's: 2025-12-13 23:30 UTC is the 14th at +08:00.
    EXPECT_EQ(localTime(1'765'668'600'000, 480), "2025-12-14 07:30:00");
    EXPECT_EQ(localTime(1'765'668'600'000, -300), "2025-12-13 18:30:00");
    EXPECT_EQ(localTime(-1, 0), "1969-12-31 23:59:59");
}

TEST(FactoryParts, StudentT975AgainstTheTable) {
    const struct {
        double df, t;
    } table[] = {{1, 12.706}, {2, 4.303}, {3, 3.182}, {5, 2.571}, {10, 2.228}, {30, 2.042}, {100, 1.984}, {1e6, 1.960}};
    for (const auto& row : table) EXPECT_NEAR(t975(row.df), row.t, row.t * (row.df < 10 ? 0.01 : 0.001)) << row.df;
}

}  // namespace
