// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/acquisition/frame_assembler.h"
#include "core/acquisition/reading_decoder.h"
#include "core/time/timer.h"
#include "sim_source.h"

// POSIX leaves this declaration to the program. The process test at the end hands it to
// posix_spawn, so the simulator starts with the environment of the test.
extern char** environ;

using namespace clocksim;
using clocktest::Frame;
using clocktest::FrameAssembler;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Wraps the six encoded bytes as they are, without parsing or checking them, so tests can read the
// fields through the program's own accessors.
Frame asFrame(const FrameBytes& bytes) { return Frame{bytes}; }

// The signed deviation a frame shows, read the way the program reads it.
int readTenths(const Frame& f) {
    // The count carries the magnitude only and the sign travels in its own byte: flag 1 means
    // positive, another value negative. A zero count therefore reads as 0 under either flag.
    const int magnitude = clocktest::tenthsOfPpm(f.count());
    return f.signFlag() == 1 ? magnitude : -magnitude;
}

// Sets only the ppm; drift and noise keep their value-initialised state. Tests that expect exact
// tenths from a generator rely on that. Element 0 belongs to channel 1.
std::array<Deviation, kChannelCount> steady(std::array<double, kChannelCount> ppm) {
    std::array<Deviation, kChannelCount> d{};
    for (std::size_t i = 0; i < kChannelCount; ++i) d[i].ppm = ppm[i];
    return d;
}

}  // namespace

// ---------------------------------------------------------------- encoding

TEST(ClocksimEncoding, EveryTenthOfAPpmReadsBackExactlyThroughTheProgramsDecoder) {
    // Walks both signs, -39999 to 39999 tenths, so each value the encoder may be given makes the
    // round trip through the decoder.
    for (int tenths = -kMaxTenths; tenths <= kMaxTenths; ++tenths) {
        const Frame f = asFrame(encodeFrame(4, tenths));
        ASSERT_EQ(f.bytes[0], 0xDB);
        ASSERT_EQ(f.bytes[1], 0xA9);
        ASSERT_EQ(f.channel(), 4);
        ASSERT_EQ(readTenths(f), tenths) << "count " << f.count();
        // The whole-ppm text cuts the tenth off instead of rounding it: 185 tenths must read "18",
        // which the integer division by 10 gives.
        ASSERT_EQ(clocktest::magnitudeText(f.count(), clocktest::MeasureMode::Ppm),
                  std::to_string(std::abs(tenths) / 10))
            << "tenths " << tenths;
        // A sync pair inside the payload would let a reader that lost its place lock on
        // in the middle of a frame.
        ASSERT_FALSE(f.bytes[4] == 0xDB && f.bytes[5] == 0xA9) << "tenths " << tenths;
    }
    // 1000 ppm is 16384 counts, so one tenth is 1.6384 counts. 39999 tenths come to 65534.36 and
    // must go out as 65535: the fraction is carried up here, and the result is also the largest
    // count 16 bits can hold.
    EXPECT_EQ(countForTenths(10000), 16384);
    EXPECT_EQ(countForTenths(kMaxTenths), 65535);
}

// The accounting's expected texts, worked by hand: 62.5 ppm is 5.4 s/day (5.4 exactly) and
// 162 s/month; 3.2 ppm is 0.27648 s/day, shown 0.2, and 8.29 s/month, shown 8.
TEST(ClocksimAccounting, ExpectedTextsFollowTheUnitsDefinitions) {
    struct Case {
        int tenths;
        const char* ppm;
        const char* perDay;
        const char* perMonth;
    };
    // One ppm is 0.0864 s/day and, over a 30-day month, 2.592 s. Values are cut toward zero and
    // keep their sign: -18.5 ppm is -1.598 s/day, shown -1.5, and -47.95 s/month, shown -47. The
    // rows 1157 and 1158 sit on either side of a step: 9.996 s/day shows +9.9, 10.005 shows +10.0.
    const Case cases[] = {
        {625, "+62", "+5.4", "+162"},     {32, "+3", "+0.2", "+8"},       {-185, "-18", "-1.5", "-47"},
        {0, "+0", "+0.0", "+0"},          {-9, "-0", "-0.0", "-2"},       {kMaxTenths, "+3999", "+345.5", "+10367"},
        {1157, "+115", "+9.9", "+299"},   {1158, "+115", "+10.0", "+300"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shownText(c.tenths, ShownUnit::Ppm), c.ppm) << c.tenths;
        EXPECT_EQ(shownText(c.tenths, ShownUnit::SecondsPerDay), c.perDay) << c.tenths;
        EXPECT_EQ(shownText(c.tenths, ShownUnit::SecondsPerMonth), c.perMonth) << c.tenths;
    }
}

// The program's decoder shows, over the whole range, what the units' definitions give.
TEST(ClocksimAccounting, TheProgramsDecoderShowsTheExpectedTextForEveryTenth) {
    using clocktest::MeasureMode;
    // Pairs each mode of the program with the simulator's unit of the same meaning. They are
    // separate enumerations in separate namespaces, so the match has to be spelled out.
    const std::pair<MeasureMode, ShownUnit> units[] = {{MeasureMode::Ppm, ShownUnit::Ppm},
                                                       {MeasureMode::SecondsPerDay, ShownUnit::SecondsPerDay},
                                                       {MeasureMode::SecondsPerMonth, ShownUnit::SecondsPerMonth}};
    // Only values from zero up are needed, because magnitudeText gives no sign; the comparison
    // below puts the "+" in front that shownText includes.
    for (int tenths = 0; tenths <= kMaxTenths; ++tenths) {
        const std::uint16_t count = countForTenths(tenths);
        // The simulator's own inverse must land on the same tenth, otherwise its accounting would
        // expect a different text from the one its frame produces.
        ASSERT_EQ(tenthsOfCount(count), tenths);
        for (const auto& [mode, unit] : units)
            ASSERT_EQ("+" + clocktest::magnitudeText(count, mode), shownText(tenths, unit))
                << "tenths " << tenths << ", " << clocktest::modeCaption(mode);
    }
}

// Rounding goes to the nearest tenth: 3.249 is 32.49 tenths and becomes 32, -3.251 is -32.51 and
// becomes -33. -3999.96 would round to -40000, so the limit brings it back to -39999. -0.04 rounds
// to zero and goes out with flag 1, so there is no negative zero on the line.
TEST(ClocksimEncoding, PpmGoesOutToTheNearestTenthAndStopsAtTheLargestCount) {
    const struct {
        double ppm;
        int tenths;
        std::uint8_t signFlag;
    } cases[] = {
        {3.2, 32, 1},        {-3.5, -35, 0},       {3.249, 32, 1},      {-3.251, -33, 0},
        {0.04, 0, 1},        {-0.04, 0, 1},        {3999.9, 39999, 1},  {-3999.96, -39999, 0},
        {1e6, 39999, 1},     {-1e6, -39999, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ppm);
        EXPECT_EQ(tenthsForPpm(c.ppm), c.tenths);
        const Frame f = asFrame(encodeFrame(1, tenthsForPpm(c.ppm)));
        EXPECT_EQ(f.signFlag(), c.signFlag);
        EXPECT_EQ(readTenths(f), c.tenths);
    }
}

// ---------------------------------------------------------------- option values

TEST(ClocksimParsing, DeviationSpecs) {
    // The expected Deviation lists ppm, drift, noise in that order, while the text may name its
    // options in any order. Rejected are values beyond 3999.9, exponents, nan, a negative noise, a
    // repeated or unknown key, a key without a value and a trailing comma.
    const struct {
        const char* text;
        bool valid;
        Deviation d;
    } cases[] = {
        {"-3.5", true, {-3.5, 0, 0}},
        {"+12", true, {12, 0, 0}},
        {"12,drift=0.5", true, {12, 0.5, 0}},
        {"-18.5,noise=1.5,drift=-0.1", true, {-18.5, -0.1, 1.5}},
        {"3999.9", true, {3999.9, 0, 0}},
        {"0,noise=0", true, {0, 0, 0}},
        {"4000", false, {}},
        {"-4000", false, {}},
        {"", false, {}},
        {"abc", false, {}},
        {"1e3", false, {}},
        {"nan", false, {}},
        {"1,noise=-1", false, {}},
        {"1,drift=1,drift=2", false, {}},
        {"1,speed=2", false, {}},
        {"1,drift", false, {}},
        {"1,", false, {}},
        {"1,drift=", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto d = parseDeviation(c.text);
        ASSERT_EQ(d.has_value(), c.valid);
        // The assertion above has already settled validity. A rejected text has no value, and
        // dereferencing the empty optional would be undefined.
        if (!d) continue;
        EXPECT_DOUBLE_EQ(d->ppm, c.d.ppm);
        EXPECT_DOUBLE_EQ(d->driftPpmPerMinute, c.d.driftPpmPerMinute);
        EXPECT_DOUBLE_EQ(d->noiseSigmaPpm, c.d.noiseSigmaPpm);
    }
}

TEST(ClocksimParsing, ChannelLists) {
    using List = std::vector<std::uint8_t>;
    // The order given is kept, since the generator sends in list order: "4,2-3" yields 4, 2, 3. A
    // channel may appear once only, even when a range brings it in again, as in "1-3,2". Ranges
    // must not run downward, and channels stay within 1 to 5.
    const struct {
        const char* text;
        std::optional<List> channels;
    } cases[] = {
        {"1-5", List{1, 2, 3, 4, 5}}, {"2,4", List{2, 4}}, {"4,2-3", List{4, 2, 3}}, {"3", List{3}},
        {"3-3", List{3}},  {"0", std::nullopt},     {"6", std::nullopt},     {"1-6", std::nullopt},
        {"4-2", std::nullopt}, {"1,1", std::nullopt}, {"1-3,2", std::nullopt}, {"", std::nullopt},
        {"1,,2", std::nullopt}, {"1-", std::nullopt},  {"-2", std::nullopt},    {"x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Compares the optionals as a whole, so a rejected text must give an empty result and an
        // accepted one the same channels in the same order.
        EXPECT_EQ(parseChannelList(c.text), c.channels);
    }
}

// ---------------------------------------------------------------- generator

TEST(ClocksimGenerator, RoundRobinFramesReadAsTheDeviationEachChannelWasGiven) {
    // The channel order is deliberately not ascending, so a generator that sorted its list would
    // fail. The empty fault rates leave the frames whole, and without drift the growing time
    // changes nothing.
    Generator gen({2, 5, 1}, steady({7.3, -2.6, 0, 0, -18.2}), {}, 1);
    Bytes stream;
    std::vector<Unit> units;
    for (int i = 0; i < 30; ++i) {
        units.push_back(gen.next(i * 0.1));
        EXPECT_EQ(units.back().frameLength, kFrameSize);
        EXPECT_FALSE(units.back().damaged);
        stream.insert(stream.end(), units.back().bytes.begin(), units.back().bytes.end());
    }
    std::vector<Frame> read;
    FrameAssembler assembler([&](const Frame& f) { read.push_back(f); });
    assembler.acceptBytes(stream.begin(), stream.end(), 0);
    // A frame is confirmed by the start of the next one, which the thirtieth lacks. Polling after
    // the quiet time releases it; without this call the sizes compared below would differ by one.
    assembler.poll(FrameAssembler::kQuietMs);
    EXPECT_EQ(assembler.bytesDropped(), 0u);
    ASSERT_EQ(read.size(), units.size());
    const std::map<int, int> expected{{1, 73}, {2, -26}, {5, -182}};
    const int order[] = {2, 5, 1};
    for (std::size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read[i].channel(), order[i % 3]);
        EXPECT_EQ(readTenths(read[i]), expected.at(read[i].channel()));
        // The unit's own record of its value must agree with what its bytes say, because the
        // tallies and the fault tests below trust that field.
        EXPECT_EQ(units[i].tenths, readTenths(read[i]));
    }
}

TEST(ClocksimGenerator, RotatedUnitsVisitEveryChannelOnceARoundAndAnOffsetBiasesItsChannel) {
    // Three channels, four units of 1 … 4 ppm, placements of 1 s; channel 3 reads 0.5 high.
    Generator gen({1, 2, 3}, steady({0, 0, 0, 0, 0}), {}, 1);
    const auto rotation = parseRotation("U1=1,U2=2,U3=3,U4=4");
    ASSERT_TRUE(rotation);
    EXPECT_EQ(rotation->placeSeconds, 30.0);  // the default
    // Shortens the placement on a copy, so that whole seconds number the placements in the loop
    // below.
    Rotation oneSecond = *rotation;
    oneSecond.placeSeconds = 1.0;
    gen.setRotation(oneSecond);
    gen.setOffsets({0, 0, 0.5, 0, 0});
    std::map<std::pair<int, int>, int> seen;  // (unit, channel) → placements
    for (int placement = 0; placement < 4; ++placement) {
        for (int slot = 0; slot < 3; ++slot) {
            // The three slots lie 0.1 s apart and so fall within the same one-second placement.
            // Placement 2, slot 1 is time 2.1: channel 2 holds unit index (2 + 1) mod 4 = 3, which
            // is U4 at 4 ppm, or 40 tenths.
            const Unit u = gen.next(placement + 0.1 * slot);
            // In placement p channel index i holds unit (p + i) mod 4.
            const int unit = (placement + slot) % 4;
            SCOPED_TRACE(std::to_string(placement) + " " + std::to_string(u.channel));
            EXPECT_EQ(u.channel, slot + 1);
            // The offset of 0.5 ppm adds five tenths on channel 3 whatever unit is there: in
            // placement 1 it holds U4 and reads 45.
            EXPECT_EQ(u.tenths, 10 * (unit + 1) + (u.channel == 3 ? 5 : 0));
            ++seen[{unit, u.channel}];
        }
    }
    EXPECT_EQ(seen.size(), 12u);  // every unit on every channel, once
    for (const auto& [key, times] : seen) EXPECT_EQ(times, 1);

    // A rotation needs at least two units, each with its own name and a value in range. A single
    // unit, a repeated name, a missing value, a space in a name, 4000 ppm and an empty text are
    // refused.
    for (const char* bad : {"U1=1", "U1=1,U1=2", "U1=1,U2", "U 1=1,U2=2", "U1=1,U2=4000", ""})
        EXPECT_FALSE(parseRotation(bad)) << bad;
}

// The value is base plus drift times minutes: -2.0 + 0.6 × 1 gives -1.4 ppm after 60 s, and -2.0 +
// 0.6 × 10 gives 4.0 after 600 s.
TEST(ClocksimGenerator, DriftIsMeasuredInPpmPerMinuteFromTheStart) {
    std::array<Deviation, kChannelCount> d{};
    d[0] = {-2.0, 0.6, 0.0};
    Generator gen({1}, d, {}, 1);
    EXPECT_EQ(gen.next(0).tenths, -20);
    EXPECT_EQ(gen.next(60).tenths, -14);
    EXPECT_EQ(gen.next(600).tenths, 40);
    // Time steps back from 600 s to 90 s here. The result, -2.0 + 0.6 × 1.5 = -1.1, shows that
    // drift is worked out from the time passed in and not summed up from call to call.
    EXPECT_EQ(gen.next(90).tenths, -11);
    // The drift has left the range long before this time, so the value must stop at the limit
    // instead of overflowing the count.
    EXPECT_EQ(gen.next(1e9).tenths, kMaxTenths);
}

TEST(ClocksimGenerator, NoiseIsGaussianWithTheGivenSigmaAroundTheValue) {
    std::array<Deviation, kChannelCount> d{};
    d[2] = {5.0, 0.0, 2.0};
    // The seed is fixed, so the run is repeatable and the statistical bounds below cannot fail at
    // random.
    Generator gen({3}, d, {}, 42);
    const int n = 20000;
    double sum = 0, sumSquares = 0;
    int beyondTwoSigma = 0;
    for (int i = 0; i < n; ++i) {
        const double ppm = gen.next(i).tenths / 10.0;
        sum += ppm;
        sumSquares += ppm * ppm;
        // 4.0 ppm is two sigma. A normal distribution has 4.55 % of its values beyond that, about
        // 910 of the 20000; this tells Gaussian noise from, say, uniform noise with the same
        // sigma.
        if (std::abs(ppm - 5.0) > 4.0) ++beyondTwoSigma;
    }
    const double mean = sum / n;
    // Standard deviation as the root of the mean square less the squared mean. Rounding to tenths
    // adds under 0.001 to the variance, which the tolerance swallows.
    const double sigma = std::sqrt(sumSquares / n - mean * mean);
    EXPECT_NEAR(mean, 5.0, 0.06);     // four standard errors
    EXPECT_NEAR(sigma, 2.0, 0.06);
    EXPECT_NEAR(beyondTwoSigma / double(n), 0.0455, 0.01);
}

TEST(ClocksimGenerator, DefaultChannelFiveFailsATwentyPpmLimitNowAndThen) {
    Generator gen({1, 2, 3, 4, 5}, defaultDeviations(), {}, 3);
    std::map<int, int> beyond;
    std::map<int, bool> positive, negative;
    for (int i = 0; i < 5000; ++i) {
        const Unit u = gen.next(i / 10.0);
        // Indexing creates an entry only for a channel that went beyond 20 ppm, so the number of
        // keys is the number of channels that would fail.
        if (std::abs(u.tenths) > 200) ++beyond[u.channel];
        (u.tenths > 0 ? positive : negative)[u.channel] = true;
    }
    // This check has to come before the lookups of beyond[5], which would themselves create the
    // key. Together they show that the one failing channel is channel 5.
    EXPECT_EQ(beyond.size(), 1u);
    EXPECT_GT(beyond[5], 50);   // about one in six of 1000
    EXPECT_LT(beyond[5], 300);
    // A channel whose readings fall on both sides of zero is in both maps, and a reading of
    // exactly zero was put with the negative ones.
    EXPECT_GE(positive.size(), 2u);
    EXPECT_GE(negative.size(), 2u);
}

TEST(ClocksimGenerator, SameSeedSameStreamOtherSeedOtherStream) {
    const FaultRates faults{0.1, 0.1, 0.1, 0.1};
    // Builds a fresh generator for each call with everything but the seed equal. Noise and faults
    // are both switched on, so the comparison covers the random choices behind each of them.
    auto stream = [&](std::uint64_t seed) {
        Generator gen({1, 2, 3, 4, 5}, defaultDeviations(), faults, seed);
        Bytes bytes;
        for (int i = 0; i < 500; ++i) {
            const Unit u = gen.next(i);
            bytes.insert(bytes.end(), u.bytes.begin(), u.bytes.end());
        }
        return bytes;
    };
    EXPECT_EQ(stream(9), stream(9));
    EXPECT_NE(stream(9), stream(10));
}

TEST(ClocksimGenerator, GarbageFollowsTheFrameAndHoldsNoSyncByte) {
    Generator gen({1}, steady({1, 0, 0, 0, 0}), {0, 0, 1.0, 0}, 5);
    std::map<std::size_t, int> lengths;
    for (int i = 0; i < 2000; ++i) {
        const Unit u = gen.next(i);
        // The frame length leaves out the garbage, so a unit with trailing bytes still counts as a
        // whole, undamaged frame.
        ASSERT_EQ(u.frameLength, kFrameSize);
        EXPECT_FALSE(u.damaged);
        const FrameBytes intended = encodeFrame(1, 10);
        ASSERT_TRUE(std::equal(intended.begin(), intended.end(), u.bytes.begin()));
        ++lengths[u.bytes.size() - kFrameSize];
        for (std::size_t k = kFrameSize; k < u.bytes.size(); ++k) {
            // Without either sync byte the garbage cannot itself look like the start of a frame,
            // so a reader can drop it and find the next frame behind it.
            EXPECT_NE(u.bytes[k], 0xDB);
            EXPECT_NE(u.bytes[k], 0xA9);
        }
    }
    // The map is ordered, so its first and last keys are the shortest and longest garbage seen.
    // With 2000 draws both ends of the range, 1 and 8 bytes, turn up.
    EXPECT_EQ(lengths.begin()->first, 1u);
    EXPECT_EQ(lengths.rbegin()->first, 8u);
}

TEST(ClocksimGenerator, AFrameSuffersOneByteFaultUnlessBothAreAskedFor) {
    struct Case {
        const char* name;
        FaultRates rates;
        // The numbers are expectations. Zero is binding: a length expected zero times must not
        // occur at all.
        std::size_t shorter, longer, sixBytes;  // of 2 000 frames, by length
    };
    const Case cases[] = {
        // Half lose a byte, half gain one: no frame keeps six bytes by a pair of faults.
        {"drop or duplicate", {0.5, 0.5, 0, 0, 0}, 1000, 1000, 0},
        {"both in every frame", {0, 0, 0, 0, 1.0}, 0, 0, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Generator gen({1, 2, 3, 4, 5}, steady({1, 2, 3, 4, 5}), c.rates, 11);
        std::size_t shorter = 0, longer = 0, six = 0, reshaped = 0;
        for (int i = 0; i < 2000; ++i) {
            const Unit u = gen.next(0);
            // A length other than six always means damage. The reverse does not hold: a frame that
            // lost one byte and gained another has six bytes again and is still damaged.
            EXPECT_TRUE(u.damaged || u.frameLength == kFrameSize);
            shorter += u.frameLength < kFrameSize;
            longer += u.frameLength > kFrameSize;
            six += u.frameLength == kFrameSize;
            reshaped += u.reshaped();
        }
        // The split is random; the lengths that cannot happen must not.
        EXPECT_EQ(shorter == 0, c.shorter == 0);
        EXPECT_EQ(longer == 0, c.longer == 0);
        EXPECT_EQ(six, c.sixBytes);
        // With 2000 frames split evenly the standard deviation is about 22, so 150 leaves more
        // than six of them as margin.
        EXPECT_NEAR(static_cast<double>(shorter), static_cast<double>(c.shorter), 150.0);
        // Both faults in one frame reshape it whenever DB A9 stays in front: most times.
        EXPECT_EQ(reshaped > 0, c.sixBytes > 0);
    }
}

TEST(ClocksimGenerator, UnknownChannelFramesTakeTheSlotWithoutSkippingAChannel) {
    Generator gen({1, 2, 3}, steady({1, 2, 3, 0, 0}), {0, 0, 0, 0.3}, 8);
    std::vector<std::uint8_t> known;
    int unknown = 0;
    for (int i = 0; i < 300; ++i) {
        const Unit u = gen.next(i);
        EXPECT_FALSE(u.damaged);
        // The encoder must accept the unknown channel too and put its number into the frame
        // unchanged.
        EXPECT_EQ(asFrame(encodeFrame(u.channel, u.tenths)).channel(), u.channel);
        if (u.channel == kUnknownChannel) {
            ++unknown;
            continue;
        }
        known.push_back(u.channel);
        EXPECT_EQ(u.tenths, u.channel * 10);
    }
    EXPECT_GT(unknown, 50);
    // The unknown frames were left out of this list, so the rest must still run 1, 2, 3 without a
    // gap. Had such a frame used up a channel's turn, the sequence would break at that point.
    for (std::size_t i = 0; i < known.size(); ++i) EXPECT_EQ(known[i], 1 + i % 3) << i;
}

// ---------------------------------------------------------------- accounting

TEST(ClocksimTally, PartlyWrittenUnitsAreBookedByWhatReachedTheLine) {
    // A garbage rate of 1.0 makes sure that the one unit used here has trailing bytes, from one to
    // eight, behind a whole frame.
    Generator clean({3}, steady({0, 0, 5, 0, 0}), {0, 0, 1.0, 0}, 1);
    Unit u = clean.next(0);
    const std::size_t garbage = u.bytes.size() - kFrameSize;
    ASSERT_GT(garbage, 0u);

    // Each row cuts the same unit at another byte and names the single class it belongs to.
    // Nothing written is unsent, one to five bytes are damaged, exactly six are intact and more
    // are trailed. With one byte of garbage the last two rows are the same case.
    const struct {
        std::size_t written;
        std::uint64_t intact, trailed, damaged, unsent, garbage;
    } cases[] = {
        {0, 0, 0, 0, 1, 0},
        {3, 0, 0, 1, 0, 0},   // cut short inside the frame
        {5, 0, 0, 1, 0, 0},
        {6, 1, 0, 0, 0, 0},   // the frame whole, its garbage not
        {7, 0, 1, 0, 0, 1},   // garbage right behind the frame
        {6 + garbage, 0, 1, 0, 0, garbage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        Tally t;
        t.record(u, c.written);
        EXPECT_EQ(t.intact[2], c.intact);
        EXPECT_EQ(t.trailed, c.trailed);
        EXPECT_EQ(t.damaged, c.damaged);
        EXPECT_EQ(t.unsent, c.unsent);
        EXPECT_EQ(t.garbage, c.garbage);
        // The byte total counts what was written in every class, fragments of frames included, so
        // it can be compared with the length of the stream.
        EXPECT_EQ(t.bytes, c.written);
    }

    // This tally is carried through three records to show which class wins. A whole unknown frame
    // counts as unknown, with garbage behind it as trailed instead, and once damaged only as
    // damaged.
    Tally t;
    u.channel = kUnknownChannel;
    t.record(u, kFrameSize);
    EXPECT_EQ(t.unknown, 1u);
    t.record(u, u.bytes.size());
    EXPECT_EQ(t.unknown, 1u);
    EXPECT_EQ(t.trailed, 1u);
    u.damaged = true;
    t.record(u, u.bytes.size());
    EXPECT_EQ(t.unknown, 1u);
    EXPECT_EQ(t.damaged, 1u);
    // The unknown channel has no place in the per-channel array, so none of the three records may
    // touch it.
    EXPECT_EQ(t.intact, (std::array<std::uint64_t, kChannelCount>{}));
}

namespace {

struct FaultMix {
    const char* name;
    FaultRates rates;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name of the mix in
// its messages instead of the raw bytes of the struct.
void PrintTo(const FaultMix& mix, std::ostream* os) { *os << mix.name; }

class ClocksimFaults : public testing::TestWithParam<FaultMix> {};

}  // namespace

// The count file promises that a reader taking every byte can find every intact frame,
// and at most one more frame for each damaged one. Checked here with the program's own
// assembler, on clocks whose counts put DB in the payload often (3421.9 to 3437.4 ppm
// make a count high byte of DB).
TEST_P(ClocksimFaults, IntactFramesAreWhatTheProgramsAssemblerRecoversUnchanged) {
    // Channels 1 and 2 stay near the counts that begin with DB, one for each sign. The wide noise
    // of channel 5 spreads its values over the range and, where they exceed it, presses them
    // against the limit.
    std::array<Deviation, kChannelCount> clocks{};
    clocks[0] = {3430.0, 0.0, 5.0};
    clocks[1] = {-3430.0, 0.0, 5.0};
    clocks[2] = {0.0, 0.0, 50.0};
    clocks[3] = {-20.0, 0.5, 1.0};
    clocks[4] = {15.0, 0.0, 3000.0};
    Generator gen({1, 2, 3, 4, 5}, clocks, GetParam().rates, 2024);

    Bytes stream;
    std::map<std::size_t, Frame> intactAt;  // start offset in the stream -> the frame as encoded
    Tally tally;
    for (int i = 0; i < 20000; ++i) {
        const Unit u = gen.next(i / 100.0);
        // The stream has not yet grown by this unit, so its size is the offset where the frame
        // begins. Frames with garbage behind them are left out, as Tally does for its intact and
        // unknown counts.
        if (!u.damaged && !u.trailed()) intactAt[stream.size()] = asFrame(encodeFrame(u.channel, u.tenths));
        tally.record(u, u.bytes.size());
        stream.insert(stream.end(), u.bytes.begin(), u.bytes.end());
    }

    // Frames come out a little after their sixth byte. Every byte before a frame is in
    // an earlier frame or was dropped, which places it in the stream.
    std::map<std::size_t, Frame> readAt;
    FrameAssembler assembler;
    // The sink is set after construction because it asks the assembler itself for its counters.
    assembler.setSink([&](const Frame& f) {
        // The frame being delivered is already included in framesFound, hence the minus one. With
        // 12 bytes dropped and this as the third frame, it starts at 12 + 6 × 2 = 24.
        const std::size_t at = assembler.bytesDropped() + kFrameSize * (assembler.framesFound() - 1);
        // Proves the offset by comparing with the bytes at that place. On failure the assertion
        // leaves only this lambda, and reading goes on.
        ASSERT_TRUE(std::equal(f.bytes.begin(), f.bytes.end(), stream.begin() + static_cast<long>(at)));
        readAt[at] = f;
    });
    assembler.acceptBytes(stream.begin(), stream.end(), 0);
    assembler.poll(FrameAssembler::kQuietMs);

    // An intact frame is confirmed by the start of the next one. When that start lost a
    // sync byte and what is left cannot vouch for it (a channel the unit lacks behind the
    // lone DB or A9, or the frame's own last byte is DB and reads as that start), the
    // frame goes with its neighbour: allowed, at most once per damaged unit.
    std::array<std::uint64_t, kChannelCount> recovered{};
    std::uint64_t recoveredUnknown = 0, lostBesideDamage = 0;
    for (const auto& [at, frame] : intactAt) {
        const auto it = readAt.find(at);
        const std::size_t next = at + kFrameSize;
        // The end of the stream counts as a whole start, since the quiet poll confirms the last
        // frame. A stream with a single byte after the frame does not.
        const bool nextStartsWhole =
            next >= stream.size() || (stream[next] == kSync1 && next + 1 < stream.size() && stream[next + 1] == kSync2);
        if (it == readAt.end()) {
            EXPECT_FALSE(nextStartsWhole) << "intact frame at byte " << at << " lost";
            ++lostBesideDamage;
            continue;
        }
        ASSERT_EQ(it->second, frame) << "at byte " << at;
        if (frame.channel() == kUnknownChannel)
            ++recoveredUnknown;
        else
            ++recovered[frame.channel() - kFirstChannel];
    }
    // The frames recorded in intactAt are those the tally books as intact or unknown, so recovered
    // plus lost must add up to this sum.
    std::uint64_t intactSent = tally.unknown;
    for (const auto n : tally.intact) intactSent += n;
    std::uint64_t recoveredAll = recoveredUnknown;
    for (const auto n : recovered) recoveredAll += n;
    EXPECT_EQ(recoveredAll + lostBesideDamage, intactSent);
    EXPECT_LE(lostBesideDamage, tally.damaged);
    // Where no byte is dropped and no unknown channel appears, the exception for a damaged
    // neighbour does not arise, and recovery must be exact channel by channel.
    if (GetParam().rates.drop == 0 && GetParam().rates.unknownChannel == 0) {
        EXPECT_EQ(recovered, tally.intact);
        EXPECT_EQ(recoveredUnknown, tally.unknown);
    }
    // Besides the intact frames, at most one frame for each damaged unit.
    EXPECT_LE(readAt.size(), recoveredAll + tally.damaged);

    EXPECT_EQ(tally.bytes, stream.size());
    EXPECT_EQ(tally.unsent, 0u);
    std::uint64_t frames = tally.unknown + tally.damaged + tally.trailed;
    for (const auto n : tally.intact) frames += n;
    // Each unit falls into one class only, so the four classes add up to the number of units; a
    // unit booked twice or not at all would show here.
    EXPECT_EQ(frames, 20000u);
    // The mix did hit: something damaged when a damaging fault is on, garbage when it is.
    const auto& r = GetParam().rates;
    // Compares two yes-or-no answers, so it also demands little damage when no damaging fault is
    // on. The lowest damaging rate, 0.2, strikes about 4000 of 20000 frames, far above the
    // threshold.
    EXPECT_EQ(tally.damaged > 1000, r.drop + r.duplicate > 0);
    EXPECT_EQ(tally.garbage > 1000, r.garbage > 0);
    EXPECT_EQ(tally.unknown > 500, r.unknownChannel > 0);
}

// The rates are drop, duplicate, garbage and unknown channel, in that order. The names become part
// of the test names, where GoogleTest takes only letters, digits and underscores, and they must
// differ from each other.
INSTANTIATE_TEST_SUITE_P(
    Mixes, ClocksimFaults,
    testing::Values(FaultMix{"drop", {0.2, 0, 0, 0}}, FaultMix{"garbage", {0, 0, 0.3, 0}},
                    FaultMix{"dropAndGarbage", {0.2, 0, 0.3, 0}}, FaultMix{"heavy", {0.6, 0, 0.6, 0}},
                    FaultMix{"duplicate", {0, 0.2, 0, 0}}, FaultMix{"everything", {0.15, 0.15, 0.3, 0.1}}),
    [](const testing::TestParamInfo<FaultMix>& mix) { return std::string(mix.param.name); });

// ---------------------------------------------------------------- false readings

namespace {

struct AccountCase {
    std::string name;
    std::string sent;   // one letter a frame: upper case intact, lower case optional; the letter is its value
    std::string lines;  // one letter a logged line
    std::uint64_t matched, extra, falseReadings, lost;
};

void PrintTo(const AccountCase& c, std::ostream* os) { *os << c.name; }

class ClocksimAccount : public testing::TestWithParam<AccountCase> {};

}  // namespace

TEST_P(ClocksimAccount, LinesAreMatchedToFramesValueByValue) {
    const AccountCase& c = GetParam();
    std::vector<SentFrame> sent;
    for (const char f : c.sent)
        sent.push_back({std::isupper(static_cast<unsigned char>(f)) ? SentFrame::Kind::Intact : SentFrame::Kind::Optional,
                        std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(f))))});
    std::vector<std::string> lines;
    // Builds a string of one copy of the letter, the same form as the frame values above.
    for (const char l : c.lines) lines.emplace_back(1, l);
    const ChannelAccount a = accountChannel(sent, lines);
    EXPECT_EQ(a.lines, lines.size());
    EXPECT_EQ(a.matched, c.matched);
    EXPECT_EQ(a.extra, c.extra);
    EXPECT_EQ(a.falseReadings, c.falseReadings);
    EXPECT_EQ(a.lost, c.lost);
    EXPECT_EQ(a.falseLines.size(), c.falseReadings);
    // Named in the order they were logged, each a line that is no frame's value.
    EXPECT_TRUE(std::is_sorted(a.falseLines.begin(), a.falseLines.end()));
    // The indices refer to the log lines. A line reported as false must carry a letter that none
    // of the frames sent, or a real reading was blamed.
    for (const std::size_t i : a.falseLines) {
        ASSERT_LT(i, lines.size());
        EXPECT_EQ(c.sent.find(lines[i][0]), std::string::npos) << "line " << i << " is a frame's value";
    }
}

// The four numbers are matched, extra, false and lost. In "ABCD" logged as "ABXD", A, B and D
// match, X is a false reading and C is lost: 3, 0, 1, 1. A logged optional frame is extra, and an
// unlogged one is not lost.
INSTANTIATE_TEST_SUITE_P(
    Logs, ClocksimAccount,
    testing::Values(AccountCase{"exact", "ABCAB", "ABCAB", 5, 0, 0, 0},
                    AccountCase{"optionalUnlogged", "AbCdE", "ACE", 3, 0, 0, 0},
                    AccountCase{"optionalLogged", "AbC", "ABC", 2, 1, 0, 0},
                    AccountCase{"falseLine", "ABC", "AXBC", 3, 0, 1, 0},
                    AccountCase{"lostFrame", "ABCD", "ABD", 3, 0, 0, 1},
                    AccountCase{"falseInsteadOfFrame", "ABCD", "ABXD", 3, 0, 1, 1},
                    AccountCase{"falseAtTheEnd", "AB", "ABXY", 2, 0, 2, 0},
                    AccountCase{"lostAtTheEnd", "ABCC", "AB", 2, 0, 0, 2},
                    // One value throughout, a damaged frame read whole now and then, and
                    // a false line far into the log: the band must keep up with the log.
                    AccountCase{"steadyClockWithExtras", [] {
                                    // Gives 300 intact and 100 optional frames of the same value.
                                    // The log holds 390 + 10 lines of A around one X, so 300
                                    // match, 100 are extra and 1 is false.
                                    std::string s;
                                    for (int i = 0; i < 100; ++i) s += "AAAa";
                                    return s;
                                }(),
                                std::string(390, 'A') + "X" + std::string(10, 'A'), 300, 100, 1, 0}),
    [](const testing::TestParamInfo<AccountCase>& param) { return param.param.name; });

// ---------------------------------------------------------------- the program

namespace {

// Reads one '\n'-terminated line from a pipe, giving up at the deadline.
std::string readLine(int fd, std::chrono::steady_clock::time_point deadline) {
    // Reads byte by byte so that nothing behind the newline is taken from the pipe. On a timeout,
    // an error or the end of the pipe it returns what it has so far, so the caller must check the
    // content.
    std::string line;
    char c = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The clock may pass the deadline between the loop's test and this call. The limit of zero
        // matters because a negative timeout would make poll wait without end.
        if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) break;
        if (::read(fd, &c, 1) != 1) break;
        if (c == '\n') return line;
        line += c;
    }
    return line;
}

// Lines without "=" are skipped. A file that cannot be opened gives an empty map, which the test's
// later lookups with at() turn into a failure.
std::map<std::string, std::uint64_t> readCountFile(const std::filesystem::path& path) {
    std::map<std::string, std::uint64_t> values;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = std::stoull(line.substr(eq + 1));
    }
    return values;
}

}  // namespace

TEST(ClocksimProgram, FiftyFramesAtLineSpeedArriveThroughThePseudoTerminal) {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char dirTemplate[] = "/tmp/clocksim-test-XXXXXX";
    ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
    const std::filesystem::path dir = dirTemplate;
    const std::string countFile = (dir / "counts").string();

    int out[2];
    // Both ends close in the child when it starts the program. The copy that adddup2 makes as
    // standard output does not inherit that flag and stays open.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> args{SIM_BINARY, "--frames", "50", "--rate", "max", "--seed", "11",
                                  "--count-file", countFile, "--linger", "20"};
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must therefore stay alive and unchanged
    // until the spawn; the null at the end marks the end of the list.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, SIM_BINARY, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    // One deadline covers both waiting for the path and receiving the frames.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const std::string slavePath = readLine(out[0], deadline);
    ::close(out[0]);
    ASSERT_TRUE(slavePath.starts_with("/dev/pts/")) << "first line: '" << slavePath << "'";

    // The simulator may be done sending before the port is open; it holds on to the
    // bytes until a reader has them.
    const int port = ::open(slavePath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(port, 0) << slavePath;
    // The frames are binary. Raw mode keeps the terminal from holding bytes back until a newline,
    // translating carriage returns or acting on control characters.
    termios tio{};
    ASSERT_EQ(::tcgetattr(port, &tio), 0);
    ::cfmakeraw(&tio);
    // TCSANOW changes the settings without discarding input, so frames that already arrived stay
    // readable; a flushing change would lose them.
    ASSERT_EQ(::tcsetattr(port, TCSANOW, &tio), 0);

    std::vector<Frame> frames;
    FrameAssembler assembler([&](const Frame& f) { frames.push_back(f); });
    while (frames.size() < 50 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{port, POLLIN, 0};
        // The timeout wakes the loop even on a silent line, so that the assembler's poll below
        // gets its chance to confirm the last frame.
        if (::poll(&p, 1, static_cast<int>(FrameAssembler::kQuietMs)) > 0) {
            std::uint8_t buf[256];
            const ssize_t n = ::read(port, buf, sizeof buf);
            if (n > 0) assembler.acceptBytes(buf, static_cast<std::size_t>(n), clocktest::steadyMs());
            // A closed terminal polls ready at once: sleep as the quiet line would.
            if (n <= 0) ::poll(nullptr, 0, static_cast<int>(FrameAssembler::kQuietMs));
        }
        // After the simulator's last frame the line is quiet, which confirms that frame.
        assembler.poll(clocktest::steadyMs());
    }
    ::close(port);

    int status = 0;
    // Collects the exit status and also waits until the simulator has ended, before its count file
    // is read below.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    ASSERT_EQ(frames.size(), 50u);
    EXPECT_EQ(assembler.bytesDropped(), 0u);
    std::map<int, int> perChannel;
    for (const auto& f : frames) {
        ++perChannel[f.channel()];
        // Channel 2's default is a steady -1.5 ppm.
        if (f.channel() == 2) {
            EXPECT_EQ(readTenths(f), -15);
        }
    }
    // Fifty frames sent round five channels are ten for each.
    EXPECT_EQ(perChannel, (std::map<int, int>{{1, 10}, {2, 10}, {3, 10}, {4, 10}, {5, 10}}));

    const auto counts = readCountFile(countFile);
    for (int ch = 1; ch <= 5; ++ch) EXPECT_EQ(counts.at("ch" + std::to_string(ch)), 10u) << ch;
    // 50 frames of six bytes, with no fault option given that could add or remove any.
    EXPECT_EQ(counts.at("bytes"), 300u);
    EXPECT_EQ(counts.at("damaged"), 0u);
    EXPECT_EQ(counts.at("unsent"), 0u);
    EXPECT_EQ(counts.at("unread"), 0u);
    EXPECT_EQ(counts.at("seed"), 11u);
    EXPECT_EQ(counts.at("final"), 1u);
    std::filesystem::remove_all(dir);
}
