// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/acquisition/link_status.h"
#include "core/display/channel_stats.h"

using namespace clocktest;

namespace {

// Checks the channel statistics and the text built from them and from the link state. Readings go
// into a ChannelStats one at a time, and its count, verdict totals, extremes, mean and deviation
// are compared with a direct calculation over the whole list. Later tests compare complete table
// rows, column headers and rounded numbers with literal strings. The last group fills in a
// LinkStatus by hand and compares the operator's message, whole or by its first or last part. No
// port or clock is used, so each result depends only on the values written here.
struct Sample {
    double value;
    Verdict verdict;
};

// What the statistics must equal, computed the slow way: two passes in long double.
struct Reference {
    std::uint64_t count = 0, fails = 0;
    double mean = 0, sd = 0, min = 0, max = 0;

    explicit Reference(const std::vector<Sample>& samples) {
        count = samples.size();
        // Leaves every figure at 0 for an empty list; going on would call front() on an empty
        // vector and divide by zero.
        if (count == 0) return;
        long double sum = 0;
        // Seeded from the first sample, not from 0: readings near 1e4 would otherwise report a
        // minimum of 0, and readings near -10368 a maximum of 0.
        min = max = samples.front().value;
        for (const auto& s : samples) {
            sum += s.value;
            fails += s.verdict == Verdict::Fail;
            min = std::min(min, s.value);
            max = std::max(max, s.value);
        }
        const long double m = sum / count;
        long double squares = 0;
        for (const auto& s : samples) squares += (s.value - m) * (s.value - m);
        mean = static_cast<double>(m);
        // Divides by n - 1, the sample deviation. For -1.5 and 2.5 the mean is 0.5, the squares
        // add up to 8, and sd is the root of 8 / 1, about 2.83. A single reading would divide by
        // zero, so sd stays 0.
        if (count > 1) sd = static_cast<double>(std::sqrt(squares / (count - 1)));
    }
};

// Readings around an offset with a small spread, a fifth of them failing.
std::vector<Sample> around(double offset, double spread, int n) {
    std::vector<Sample> out;
    std::uint32_t x = 12345;
    for (int i = 0; i < n; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, and the seed is fixed, so every run gets the same
        // readings.
        x = x * 1664525u + 1013904223u;
        // The top 24 bits over 2^24 give a value in [0, 1), shifted to [-0.5, 0.5). Readings
        // therefore stay within half of spread on either side of offset.
        const double u = static_cast<double>(x >> 8) / static_cast<double>(1u << 24) - 0.5;
        out.push_back({offset + spread * u, i % 5 == 0 ? Verdict::Fail : Verdict::Pass});
    }
    return out;
}

// The name becomes the last part of the test's name, so it must be unique within the table and
// hold only letters, digits or underscores.
struct StatsCase {
    const char* name;
    std::vector<Sample> samples;
};

class ChannelStatsAgainstTwoPasses : public ::testing::TestWithParam<StatsCase> {};

TEST_P(ChannelStatsAgainstTwoPasses, MatchesTheDirectComputation) {
    const auto& samples = GetParam().samples;
    ChannelStats stats;
    for (const auto& s : samples) stats.add(s.value, s.verdict);
    const Reference ref(samples);

    EXPECT_EQ(stats.count(), ref.count);
    EXPECT_EQ(stats.failCount(), ref.fails);
    EXPECT_EQ(stats.passCount(), ref.count - ref.fails);
    // With no readings only the counts and the absent deviation are checked; min, max and mean are
    // not compared.
    if (ref.count == 0) {
        EXPECT_FALSE(stats.standardDeviation());
        return;
    }
    // Extremes are copies of input values, so they must match exactly; the mean is rounded along
    // the way and gets a tolerance.
    EXPECT_EQ(stats.min(), ref.min);
    EXPECT_EQ(stats.max(), ref.max);
    // The tolerance grows with the mean, about 1e-9 at 1e4, and the 1.0 keeps it from shrinking
    // towards nothing when the mean is near zero.
    EXPECT_NEAR(stats.mean(), ref.mean, 1e-13 * std::max(1.0, std::abs(ref.mean)));
    if (ref.count == 1) {
        EXPECT_FALSE(stats.standardDeviation());
        return;
    }
    // ASSERT, not EXPECT: the test must stop here if there is no deviation, because the next check
    // dereferences it.
    ASSERT_TRUE(stats.standardDeviation());
    // Relative to the spread itself: a sum of squares around 1e4 misses this by far.
    EXPECT_NEAR(*stats.standardDeviation(), ref.sd, 1e-6 * ref.sd + 1e-15);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, ChannelStatsAgainstTwoPasses,
    ::testing::Values(StatsCase{"NoReading", {}}, StatsCase{"OneReading", {{-7.8, Verdict::Pass}}},
                      StatsCase{"TwoReadings", {{-1.5, Verdict::Pass}, {2.5, Verdict::Fail}}},
                      StatsCase{"EqualReadings", {{12, Verdict::Fail}, {12, Verdict::Fail}, {12, Verdict::Fail}}},
                      StatsCase{"MixedSigns",
                                {{-18.5, Verdict::Fail}, {3.2, Verdict::Pass}, {-7.8, Verdict::Pass},
                                 {11.4, Verdict::Pass}, {0, Verdict::Pass}, {-0.5, Verdict::Pass}}},
                      StatsCase{"TenThousandWithMilliSpread", around(1e4, 0.006, 1000)},
                      StatsCase{"NegativeOffsetManyReadings", around(-10368.0, 0.1, 100000)},
                      StatsCase{"HundredMillionWithUnitSpread", around(1e8, 1.0, 5000)}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(ChannelStats, ResetStartsAgainAsIfNew) {
    ChannelStats used, fresh;
    // Extremes far outside the later readings, all failing, so a minimum, maximum or fail count
    // that survived the reset would show up below.
    for (double v : {500.0, -400.0, 300.0}) used.add(v, Verdict::Fail);
    used.reset();
    for (double v : {1.5, 2.5, 4.0}) {
        used.add(v, Verdict::Pass);
        fresh.add(v, Verdict::Pass);
    }
    EXPECT_EQ(used.count(), 3u);
    EXPECT_EQ(used.failCount(), 0u);
    EXPECT_EQ(used.min(), 1.5);
    EXPECT_EQ(used.max(), 4.0);
    EXPECT_DOUBLE_EQ(used.mean(), fresh.mean());
    EXPECT_DOUBLE_EQ(*used.standardDeviation(), *fresh.standardDeviation());
}

// The cells run in column order: readings, passes, fails, mean, deviation, minimum, maximum.
struct CellsCase {
    const char* name;
    MeasureMode mode;
    std::vector<Sample> samples;
    StatsRow cells;
};

class StatsCellsText : public ::testing::TestWithParam<CellsCase> {};

TEST_P(StatsCellsText, ReadsAsTheTableShowsIt) {
    ChannelStats stats;
    for (const auto& s : GetParam().samples) stats.add(s.value, s.verdict);
    EXPECT_EQ(statsCells(stats, GetParam().mode), GetParam().cells);
}

// Mean and deviation carry one more decimal than the extremes. For 0.5, -1.5 and 86.4 the mean is
// 85.4 / 3, shown as 28.47, beside a maximum of 86.4. In the last case the mean is -0.02 / 3,
// about -0.007, which must read 0.0 without a minus sign.
INSTANTIATE_TEST_SUITE_P(
    Tables, StatsCellsText,
    ::testing::Values(
        CellsCase{"Empty", MeasureMode::SecondsPerDay, {}, {"0", "0", "0", "—", "—", "—", "—"}},
        CellsCase{"SecondsPerDayInTenths",
                  MeasureMode::SecondsPerDay,
                  {{0.5, Verdict::Pass}, {-1.5, Verdict::Pass}, {86.4, Verdict::Fail}},
                  {"3", "2", "1", "28.47", "50.18", "-1.5", "86.4"}},
        CellsCase{"PpmInWholeUnits",
                  MeasureMode::Ppm,
                  {{12, Verdict::Fail}, {12, Verdict::Fail}},
                  {"2", "0", "2", "12.0", "0.0", "12", "12"}},
        CellsCase{"OneReadingHasNoSpread", MeasureMode::SecondsPerMonth, {{-3, Verdict::Pass}},
                  {"1", "1", "0", "-3.0", "—", "-3", "-3"}},
        CellsCase{"MeanRoundingToZeroHasNoSign",
                  MeasureMode::Ppm,
                  {{1, Verdict::Pass}, {-1, Verdict::Pass}, {-0.02, Verdict::Pass}},
                  {"3", "3", "0", "0.0", "1.0", "-1", "1"}}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(StatsHeaders, EveryValueColumnNamesTheUnit) {
    EXPECT_EQ(statsHeaders(MeasureMode::Ppm),
              (StatsRow{"读数", "PASS", "FAIL", "均值 (PPM)", "标准差 (PPM)", "最小 (PPM)", "最大 (PPM)"}));
    for (const auto mode : {MeasureMode::SecondsPerDay, MeasureMode::SecondsPerMonth}) {
        const StatsRow h = statsHeaders(mode);
        // Starts at column 3 because the first three columns are counts and carry no unit.
        for (std::size_t col = 3; col < kStatsColumns; ++col) EXPECT_TRUE(h[col].ends_with(" (S)")) << h[col];
    }
}

TEST(FixedText, RoundsAndNeverWritesMinusZero) {
    EXPECT_EQ(fixedText(28.4666, 2), "28.47");
    EXPECT_EQ(fixedText(-1.25, 1), "-1.2");  // to the nearest even tenth, as printf
    EXPECT_EQ(fixedText(-0.004, 2), "0.00");
    EXPECT_EQ(fixedText(-0.0, 0), "0");
    EXPECT_EQ(fixedText(-0.06, 1), "-0.1");
    // 1e20 is exact as a double but too large for a 64-bit integer, so rounding by way of one
    // would fail here.
    EXPECT_EQ(fixedText(1e20, 0), "100000000000000000000");
}

LinkStatus status(bool open, PortFault fault = PortFault::None, std::optional<std::int64_t> sinceLastFrame = {}) {
    LinkStatus s;
    s.port = "COM3";
    s.device = "/dev/ttyS2";
    s.open = open;
    s.fault = fault;
    s.msSinceLastFrame = sinceLastFrame;
    s.detected = "ttyUSB0（0403:6001 FTDI）";
    return s;
}

// Text without a line break comes back whole, since find then returns npos and substr takes
// everything.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(LinkStatusText, OpenPortWithCounters) {
    LinkStatus s = status(true, PortFault::None, 2500);
    s.device = "/home/t/COM3";
    // Three different counts, so that swapping dropped frames with dropped bytes would change the
    // text.
    s.frames = 1234;
    s.bytesDropped = 7;
    s.framesDropped = 5;
    EXPECT_EQ(linkStatusText(s),
              "COM3 → /home/t/COM3：已打开\n已收 1234 帧 · 丢弃坏帧 5 帧 · 重同步丢弃 7 字节 · 距上一帧 2 s");
}

TEST(LinkStatusText, WhyThePortIsNotOpenInPlainChinese) {
    struct Case {
        PortFault fault;
        std::string detail;
        std::string firstLine;
    };
    const Case cases[] = {
        {PortFault::NotFound, "",
         "COM3 → /dev/ttyS2：未打开 — 找不到设备（没有插上，或链接指向的设备不存在）。检测到的串口：ttyUSB0（0403:6001 FTDI）"},
        {PortFault::NoAccess, "",
         "COM3 → /dev/ttyS2：未打开 — 没有权限打开（串口属于 dialout 组：sudo usermod -aG dialout $USER 后重新登录；"
         "装了本程序的软件包时，USB 串口适配器重新插上即可使用）"},
        {PortFault::Busy, "用户 alice 的程序 minicom（进程 42）",
         "COM3 → /dev/ttyS2：未打开 — 设备正被另一个程序使用：用户 alice 的程序 minicom（进程 42）"},
        {PortFault::Busy, "", "COM3 → /dev/ttyS2：未打开 — 设备正被另一个程序独占使用"},
        {PortFault::NotSerial, "", "COM3 → /dev/ttyS2：未打开 — 这不是串口设备"},
        {PortFault::Failed, "读写出错（设备可能已拔出）", "COM3 → /dev/ttyS2：未打开 — 打开失败：读写出错（设备可能已拔出）"},
        {PortFault::None, "", "COM3 → /dev/ttyS2：未打开"},  // not tried yet
    };
    for (const auto& c : cases) {
        LinkStatus s = status(false, c.fault);
        s.faultDetail = c.detail;
        const std::string text = linkStatusText(s);
        EXPECT_EQ(firstLine(text), c.firstLine);
        // No time since the last frame was passed to status(), so the line ends in a dash and not
        // in 0 s.
        EXPECT_TRUE(text.ends_with("距上一帧 —")) << text;
        // No system English slips through.
        EXPECT_EQ(text.find("No such"), std::string::npos) << text;
    }
}

TEST(LinkStatusText, SilentPortsAndPortsWithoutAUartSaySoAndNameTheDevicesFound) {
    LinkStatus s = status(true);
    s.silentMs = 6200;
    EXPECT_EQ(firstLine(linkStatusText(s)),
              "COM3 → /dev/ttyS2：已打开，但 6 s 没有收到数据 — 请检查测试仪是否开机、连线和所选串口。"
              "检测到的串口：ttyUSB0（0403:6001 FTDI）");
    // silentMs is still 6200 here, so this also checks which message wins when both apply.
    s.noUart = true;  // says more than silence does
    EXPECT_EQ(firstLine(linkStatusText(s)),
              "COM3 → /dev/ttyS2：已打开，但这是主板上没有串口芯片的空端口，不会有数据 — 请插上 USB 串口适配器，"
              "在下面的列表中选中它并绑定");
}

TEST(LinkStatusText, AGapIsToldWithItsStartAndLength) {
    LinkStatus s = status(false, PortFault::Vanished);
    // The last value marks a gap that is still going on. Its 3400 ms read as 3 s, cut to whole
    // seconds.
    s.gap = LinkGap{WallTime::fromLocal({9, 5, 7}), 3400, true};
    s.retryMs = 500;
    EXPECT_EQ(linkStatusText(s),
              "COM3 → /dev/ttyS2：未打开 — 设备已断开（适配器拔出或测试仪关机）\n09:05:07 起断开，已 3 s；"
              "设备回来后自动重新打开。检测到的串口：ttyUSB0（0403:6001 FTDI）\n已收 0 帧 · 丢弃坏帧 0 帧 · 重同步丢弃 0 字节 · 距上一帧 —");
    s = status(true, PortFault::None, 100);
    // A finished gap under a minute is given in tenths, cut and not rounded: 1260 ms read as 1.2
    // s.
    s.gap = LinkGap{WallTime::fromLocal({14, 30, 2}), 1260, false};
    EXPECT_EQ(linkStatusText(s),
              "COM3 → /dev/ttyS2：已打开\n14:30:02 起断开 1.2 s，已自动重新打开\n已收 0 帧 · 丢弃坏帧 0 帧 · 重同步丢弃 0 字节 · 距上一帧 0 s");
    s.gap->lengthMs = 75'000;
    EXPECT_TRUE(linkStatusText(s).find("起断开 1 min 15 s，") != std::string::npos) << linkStatusText(s);
}

TEST(LinkStatusText, TimeSinceTheLastFrameInWholeSeconds) {
    // Values sit at the edges of the units: 999 ms is still 0 s, and 59999 ms is 59 s. From an
    // hour on the seconds are dropped, so 3725000 ms, which is 1 h 2 min 5 s, reads 1 h 2 min.
    const std::pair<std::int64_t, std::string> cases[] = {
        {0, "0 s"},          {999, "0 s"},          {59999, "59 s"},
        {61000, "1 min 1 s"}, {3599999, "59 min 59 s"}, {3600000 + 125000, "1 h 2 min"},
    };
    for (const auto& [ms, text] : cases) {
        const std::string line = linkStatusText(status(true, PortFault::None, ms));
        EXPECT_TRUE(line.ends_with("距上一帧 " + text)) << ms << ": " << line;
    }
}

}  // namespace
