// SPDX-License-Identifier: GPL-3.0-or-later
// The factory view's parts that need no server: where it listens and whether that is the
// loopback, shift times, days, bench-local times, the t quantiles and the bench comparison.
#include <gtest/gtest.h>

#include <random>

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

TEST(FactoryParts, StudentTQuantilesAgainstTheTable) {
    // One-sided quantiles as printed to three decimals; the last is the normal's.
    const struct {
        double p, df, t;
    } table[] = {{0.95, 1, 6.314},     {0.975, 3, 3.182},  {0.99, 30, 2.457},  {0.995, 1, 63.657},
                 {0.995, 10, 3.169},   {0.999, 5, 5.893},  {0.9995, 2, 31.599}, {0.9995, 10, 4.587},
                 {0.9975, 20, 3.153},  {0.99975, 1e7, 3.481}};
    for (const auto& row : table) EXPECT_NEAR(tQuantile(row.p, row.df), row.t, 0.0006) << row.p << " " << row.df;
}

// Forty benches of 2 000 unit results each, spread 2.5 ppm against a limit of 20 ppm: bench
// 13 reads 3 ppm high, bench 29 half a ppm high (real, but a fortieth of the band). Each
// bench against the others at 95 % on its own marks the half ppm and a dozen honest ones
// (bench 13 alone lifts the others' mean by 3/39 ppm, and chance does the rest); with the intervals together at 95 % and a tenth of the limit as the
// smallest difference that matters, only bench 13.
TEST(FactoryParts, BenchComparisonMarksOnlyABenchThatTrulyReadsDifferently) {
    std::mt19937 random(20261214);
    std::normal_distribution<double> spread(0.0, 2.5);
    std::vector<clocktest::RunSums> benches;
    for (int b = 0; b < 40; ++b) {
        const double offset = b == 13 ? 3.0 : b == 29 ? 0.5 : 0.0;
        std::vector<double> values;
        for (int i = 0; i < 2000; ++i) values.push_back(offset + spread(random));
        benches.push_back(clocktest::runSums(values));
    }
    const auto marked = [&](const BenchComparisonRule& rule, bool significantOnly) {
        std::vector<int> out;
        const auto cmp = compareBenches(benches, 20.0, rule);
        for (int b = 0; b < 40; ++b)
            if (cmp[static_cast<std::size_t>(b)] &&
                (significantOnly ? cmp[static_cast<std::size_t>(b)]->significant : cmp[static_cast<std::size_t>(b)]->standsOut))
                out.push_back(b);
        return out;
    };
    const BenchComparisonRule eachAlone{0.95, false, 0.0};
    const std::vector<int> alone = marked(eachAlone, false);
    EXPECT_TRUE(std::find(alone.begin(), alone.end(), 13) != alone.end());
    EXPECT_TRUE(std::find(alone.begin(), alone.end(), 29) != alone.end());
    EXPECT_GE(alone.size(), 3u) << "the rule of one 95 % interval each marks honest benches too: "
                                << ::testing::PrintToString(alone);

    EXPECT_EQ(marked(BenchComparisonRule{}, false), (std::vector<int>{13}));
    // Bench 29's half ppm is still told as real, only not as mattering. (So may be an honest
    // bench's: bench 13 lifts the others' mean by 3/39 ppm, which is real too, and small.)
    const std::vector<int> real = marked(BenchComparisonRule{}, true);
    EXPECT_TRUE(std::find(real.begin(), real.end(), 29) != real.end());

    // The interval is Bonferroni's: wider than 95 % alone by the t quantile of 1 - 0.025 / 40.
    const auto together = compareBenches(benches, 20.0);
    const auto single = compareBenches(benches, 20.0, eachAlone);
    const double widen = (together[0]->high - together[0]->low) / (single[0]->high - single[0]->low);
    EXPECT_NEAR(widen, tQuantile(1 - 0.025 / 40, 3000) / tQuantile(0.975, 3000), 1e-3);
    EXPECT_DOUBLE_EQ(together[0]->smallest, 2.0);
}

// A spread needs two values: a bench with fewer, or with fewer among the others, is left
// uncompared rather than given an interval from a division by zero.
TEST(FactoryParts, BenchComparisonNeedsTwoValuesEachSide) {
    using clocktest::runSums;
    const auto cmp = compareBenches({runSums({1.0, 2.0, 3.0}), runSums({5.0}), runSums({}), runSums({4.0, 6.0})}, 20.0);
    ASSERT_EQ(cmp.size(), 4u);
    EXPECT_TRUE(cmp[0] && cmp[3]);
    EXPECT_FALSE(cmp[1] || cmp[2]);
    EXPECT_EQ(cmp[0]->othersCount, 3u);
    EXPECT_DOUBLE_EQ(cmp[0]->difference, 2.0 - 5.0);
    EXPECT_FALSE(compareBenches({runSums({1.0, 2.0, 3.0}), runSums({5.0})}, 20.0)[0]);
}

}  // namespace
