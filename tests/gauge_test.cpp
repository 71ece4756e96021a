// SPDX-License-Identifier: GPL-3.0-or-later
// The gauge studies' arithmetic against tables worked by hand (the working is beside each
// table) and against closed forms of the test distributions.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/acquisition/reading_decoder.h"
#include "core/limits/bench_verification.h"
#include "core/stats/gauge.h"

namespace clocktest {
namespace {

TEST(GaugeValue, FullResolutionKeepsWhatTheShownTextRoundsAway) {
    struct Case {
        std::uint8_t sign;
        std::uint16_t count;
        MeasureMode mode;
        double value;
    };
    // 1024 counts are 625 tenths of a PPM: 62.5 PPM, shown as "62"; 62.5 × 0.0864 = 5.4 s/day;
    // 62.5 × 2.592 = 162 s/month. 1 count is 0.06103515625 PPM. Any sign byte but 1 is minus.
    const Case cases[] = {
        {1, 1024, MeasureMode::Ppm, 62.5},
        {1, 1024, MeasureMode::SecondsPerDay, 5.4},
        {1, 1024, MeasureMode::SecondsPerMonth, 162.0},
        {0, 1024, MeasureMode::Ppm, -62.5},
        {2, 1, MeasureMode::Ppm, -0.06103515625},
        {1, 0, MeasureMode::SecondsPerDay, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sign) + " " + std::to_string(c.count) + " " + std::string(modeCaption(c.mode)));
        EXPECT_NEAR(fullResolutionValue(c.sign, c.count, c.mode), c.value, 1e-12);
    }
    EXPECT_EQ(magnitudeText(1024, MeasureMode::Ppm), "62");
}

TEST(GaugeValue, ConvertsAReferenceBetweenUnits) {
    EXPECT_NEAR(convertDeviation(62.5, MeasureMode::Ppm, MeasureMode::SecondsPerDay), 5.4, 1e-12);
    EXPECT_NEAR(convertDeviation(5.4, MeasureMode::SecondsPerDay, MeasureMode::SecondsPerMonth), 162.0, 1e-9);
    EXPECT_NEAR(convertDeviation(162.0, MeasureMode::SecondsPerMonth, MeasureMode::Ppm), 62.5, 1e-12);
}

TEST(GaugeDistributions, TailsMatchClosedForms) {
    // Student's t with 1 degree of freedom is Cauchy: P(|T| > t) = 1 − 2/π · atan t. With 2:
    // 1 − t / √(2 + t²).
    for (const double t : {0.1, 1.0, 2.5, 12.0}) {
        SCOPED_TRACE(t);
        EXPECT_NEAR(studentTwoSidedP(t, 1.0), 1.0 - 2.0 / std::numbers::pi * std::atan(t), 1e-12);
        EXPECT_NEAR(studentTwoSidedP(-t, 2.0), 1.0 - t / std::sqrt(2.0 + t * t), 1e-12);
    }
    // F with an even numerator 2m: P(F > f) = x^(d2/2) Σ_{j<m} C(d2/2 + j − 1, j)(1 − x)^j,
    // x = d2 / (d2 + d1 f). For d1 = 2: (1 + 2f/d2)^(−d2/2).
    for (const double f : {0.25, 1.0, 3.7, 40.0}) {
        SCOPED_TRACE(f);
        EXPECT_NEAR(fisherUpperP(f, 2.0, 6.0), std::pow(1.0 + 2.0 * f / 6.0, -3.0), 1e-12);
        const double x = 10.0 / (10.0 + 4.0 * f);
        EXPECT_NEAR(fisherUpperP(f, 4.0, 10.0), std::pow(x, 5.0) * (1.0 + 5.0 * (1.0 - x)), 1e-12);
    }
    EXPECT_EQ(fisherUpperP(0.0, 3.0, 8.0), 1.0);
}

TEST(GaugeType1, TwentyFiveReadingsOfAKnownSpread) {
    // 12 readings at 2.05 − 0.1, 12 at 2.05 + 0.1 and one at 2.05: the mean is 2.05 and
    // s² = 24 · 0.01 / 24, so s = 0.1. Reference 2.0: bias 0.05, t = 0.05 / (0.1 / 5) = 2.5
    // with 24 degrees of freedom (two-sided p 0.0197 from a t table). T = 10 (limit ±5):
    // Cg = 2 / 0.6 = 3.333…, Cgk = (1 − 0.05) / 0.3 = 3.1666….
    std::vector<double> v;
    for (int i = 0; i < 12; ++i) {
        v.push_back(1.95);
        v.push_back(2.15);
    }
    v.push_back(2.05);
    const Type1Study s = type1Study(v, 2.0, 10.0);
    EXPECT_EQ(s.n, 25u);
    EXPECT_TRUE(s.enoughReadings);
    EXPECT_NEAR(s.mean, 2.05, 1e-12);
    ASSERT_TRUE(s.s && s.t && s.p && s.cg && s.cgk);
    EXPECT_NEAR(*s.s, 0.1, 1e-12);
    EXPECT_NEAR(s.bias, 0.05, 1e-12);
    EXPECT_NEAR(*s.t, 2.5, 1e-9);
    EXPECT_NEAR(*s.p, 0.0197, 5e-5);
    EXPECT_TRUE(s.biasSignificant());
    EXPECT_NEAR(*s.cg, 10.0 / 3.0, 1e-9);
    EXPECT_NEAR(*s.cgk, 0.95 / 0.3, 1e-9);
    EXPECT_TRUE(s.capable());

    // A bias of 0.9 against 0.1·T = 1 leaves Cgk = 0.1 / 0.3: the biased channel fails.
    for (double& x : v) x += 0.85;
    const Type1Study biased = type1Study(v, 2.0, 10.0);
    EXPECT_NEAR(*biased.cgk, 0.1 / 0.3, 1e-9);
    EXPECT_FALSE(biased.capable());
}

TEST(GaugeType1, TooFewReadingsOrNoSpreadGiveNoIndex) {
    const Type1Study few = type1Study({1.0, 2.0, 3.0}, 0.0, 10.0);
    EXPECT_FALSE(few.enoughReadings);
    EXPECT_FALSE(few.capable());
    ASSERT_TRUE(few.cg);  // computed, but not enough to call the channel capable
    const Type1Study flat = type1Study(std::vector<double>(30, 1.0), 1.0, 10.0);
    EXPECT_TRUE(flat.s && *flat.s == 0.0);
    EXPECT_FALSE(flat.cg || flat.cgk || flat.t);
    const Type1Study noBand = type1Study({1.0, 2.0, 3.0}, 0.0, 0.0);
    EXPECT_FALSE(noBand.cg);
}

// Five units (rows) on two channels, two trials each.
std::vector<GrrTrial> table(const std::vector<std::vector<std::vector<double>>>& cells) {
    std::vector<GrrTrial> out;
    for (std::size_t trial = 0; trial < 2; ++trial)
        for (std::size_t i = 0; i < cells.size(); ++i)
            for (std::size_t j = 0; j < cells[i].size(); ++j)
                out.push_back({"U" + std::to_string(i + 1), static_cast<int>(j + 1), cells[i][j][trial], 0, 0});
    return out;
}

TEST(GaugeGrr, HandWorkedTablePooled) {
    // Unit  ch 1    ch 2    cell means   unit mean
    //  U1   1, 3    2, 4    2, 3         2.5
    //  U2   5, 7    8, 8    6, 8         7
    //  U3   9, 9   10, 12   9, 11       10
    //  U4   3, 3    4, 6    3, 5         4
    //  U5   6, 8    6, 6    7, 6         6.5
    // Grand mean 120 / 20 = 6; channel means 5.4 and 6.6.
    // SS units = 2·2·(3.5² + 1² + 4² + 2² + 0.5²) = 4 · 33.5 = 134          df 4   MS 33.5
    // SS channels = 5·2·(0.6² + 0.6²) = 7.2                                   df 1   MS 7.2
    // SS cells = 2·(16+9+0+4+9+25+9+1+1+0) = 148; SS interaction = 148 − 134 − 7.2 = 6.8
    //                                                                         df 4   MS 1.7
    // SS repeatability: cells (1,3) (2,4) (5,7) (10,12) (4,6) (6,8) give 2 each = 12
    //                                                                         df 10  MS 1.2
    // SS total = 160, df 19.
    // F interaction = 1.7 / 1.2, x = 10 / (10 + 4 · 1.41667) = 0.638298,
    // p = x⁵ (1 + 5 (1 − x)) = 0.29757 > 0.25: pooled, MS = 18.8 / 14 = 47/35.
    // σ²EV = 47/35; σ²AV = (7.2 − 47/35) / 10 = 205/350; σ²PV = (33.5 − 47/35) / 4 = 1125.5/140.
    // GRR² = 675/350, TV² = 3488.75/350, %GRR = 100 √(675 / 3488.75) = 43.986;
    // ndc = ⌊1.41 · √(8.039286 / 1.928571)⌋ = ⌊2.8788⌋ = 2; T = 20: %tol = 600 · 1.38873 / 20.
    const GrrStudy s = grrStudy(table({{{1, 3}, {2, 4}},
                                       {{5, 7}, {8, 8}},
                                       {{9, 9}, {10, 12}},
                                       {{3, 3}, {4, 6}},
                                       {{6, 8}, {6, 6}}}),
                                20.0);
    ASSERT_TRUE(s.computed) << (s.gaps.empty() ? "" : describeGap(s.gaps[0]));
    EXPECT_EQ(s.trials, 2u);
    const AnovaTable& a = s.anova;
    EXPECT_NEAR(a.unit.ss, 134.0, 1e-9);
    EXPECT_NEAR(a.channel.ss, 7.2, 1e-9);
    EXPECT_NEAR(a.interaction.ss, 6.8, 1e-9);
    EXPECT_NEAR(a.repeatability.ss, 12.0, 1e-9);
    EXPECT_NEAR(a.total.ss, 160.0, 1e-9);
    EXPECT_EQ(a.unit.df, 4.0);
    EXPECT_EQ(a.channel.df, 1.0);
    EXPECT_EQ(a.interaction.df, 4.0);
    EXPECT_EQ(a.repeatability.df, 10.0);
    EXPECT_EQ(a.total.df, 19.0);
    ASSERT_TRUE(a.interaction.p);
    EXPECT_NEAR(*a.interaction.p, 0.29757, 5e-5);
    EXPECT_TRUE(a.pooled);
    EXPECT_NEAR(a.pooledRepeatability.ms, 47.0 / 35.0, 1e-12);
    EXPECT_NEAR(*a.unit.f, 33.5 / (47.0 / 35.0), 1e-9);
    EXPECT_NEAR(*a.channel.f, 7.2 / (47.0 / 35.0), 1e-9);
    EXPECT_NEAR(s.ev, std::sqrt(47.0 / 35.0), 1e-12);
    EXPECT_NEAR(s.av, std::sqrt(205.0 / 350.0), 1e-12);
    EXPECT_EQ(s.interaction, 0.0);
    EXPECT_NEAR(s.grr, std::sqrt(675.0 / 350.0), 1e-12);
    EXPECT_NEAR(s.pv, std::sqrt(1125.5 / 140.0), 1e-12);
    EXPECT_NEAR(s.tv, std::sqrt(3488.75 / 350.0), 1e-12);
    EXPECT_NEAR(*s.pctGrrTv, 100.0 * std::sqrt(675.0 / 3488.75), 1e-9);
    EXPECT_NEAR(*s.pctGrrTol, 600.0 * std::sqrt(675.0 / 350.0) / 20.0, 1e-9);
    EXPECT_EQ(*s.ndc, 2.0);
    EXPECT_EQ(*s.band, GrrBand::NotAcceptable);
    EXPECT_NEAR(s.pctContribution(s.varEv), 100.0 * 470.0 / 3488.75, 1e-9);
}

TEST(GaugeGrr, HandWorkedTableWithInteraction) {
    // Cell means (each cell m − 1, m + 1, so SS repeatability = 10 · 2 = 20, df 10, MS 2):
    //  U1 2, 6   U2 6, 2   U3 10, 14   U4 14, 10   U5 8, 8     grand mean 8
    // Unit means 4, 4, 12, 12, 8: SS units = 4 · 64 = 256, MS 64. Channel means 8 and 8: SS 0.
    // Interaction residuals ±2 in four units, 0 in U5: SS = 2 · 32 = 64, df 4, MS 16.
    // F = 16 / 2 = 8, x = 10 / 42, p = x⁵ (1 + 5 (1 − x)) = 0.00368: kept.
    // σ²EV = 2, σ²INT = (16 − 2) / 2 = 7, σ²AV = (0 − 16) / 10 < 0 → 0, σ²PV = (64 − 16) / 4 = 12.
    // GRR = 3, TV = √21, %GRR = 300 / √21 = 65.465, ndc = ⌊1.41 √12 / 3⌋ = ⌊1.628⌋ = 1.
    // The units against the interaction: F = 64 / 16 = 4 on (4, 4), p = 0.2² (1 + 2 · 0.8) = 0.104.
    const GrrStudy s = grrStudy(table({{{1, 3}, {5, 7}},
                                       {{5, 7}, {1, 3}},
                                       {{9, 11}, {13, 15}},
                                       {{13, 15}, {9, 11}},
                                       {{7, 9}, {7, 9}}}),
                                0.0);
    ASSERT_TRUE(s.computed);
    const AnovaTable& a = s.anova;
    EXPECT_FALSE(a.pooled);
    EXPECT_NEAR(a.unit.ms, 64.0, 1e-9);
    EXPECT_NEAR(a.channel.ss, 0.0, 1e-9);
    EXPECT_NEAR(a.interaction.ms, 16.0, 1e-9);
    EXPECT_NEAR(a.repeatability.ms, 2.0, 1e-9);
    const double x = 10.0 / 42.0;
    EXPECT_NEAR(*a.interaction.p, std::pow(x, 5) * (1 + 5 * (1 - x)), 1e-12);
    EXPECT_NEAR(*a.unit.f, 4.0, 1e-9);
    EXPECT_NEAR(*a.unit.p, 0.104, 1e-9);
    EXPECT_NEAR(*a.channel.p, 1.0, 1e-12);
    EXPECT_NEAR(s.ev, std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(s.interaction, std::sqrt(7.0), 1e-12);
    EXPECT_EQ(s.av, 0.0);
    EXPECT_NEAR(s.grr, 3.0, 1e-12);
    EXPECT_NEAR(s.pv, std::sqrt(12.0), 1e-12);
    EXPECT_NEAR(*s.pctGrrTv, 300.0 / std::sqrt(21.0), 1e-9);
    EXPECT_EQ(*s.ndc, 1.0);
    EXPECT_FALSE(s.pctGrrTol);  // no tolerance given
}

TEST(GaugeGrr, BandsAtTheirEdges) {
    EXPECT_EQ(grrBand(9.99), GrrBand::Acceptable);
    EXPECT_EQ(grrBand(10.0), GrrBand::Conditional);
    EXPECT_EQ(grrBand(30.0), GrrBand::Conditional);
    EXPECT_EQ(grrBand(30.01), GrrBand::NotAcceptable);
}

TEST(GaugeGrr, SaysWhatIsMissingInsteadOfGuessing) {
    // Six units on channels 1 and 2, three trials each, except: U2 has only one trial on
    // channel 2, U4 never went to channel 1, U6 was placed four times on channel 1.
    std::vector<GrrTrial> trials;
    for (int u = 1; u <= 6; ++u)
        for (int ch = 1; ch <= 2; ++ch) {
            int times = 3;
            if (u == 2 && ch == 2) times = 1;
            if (u == 4 && ch == 1) times = 0;
            if (u == 6 && ch == 1) times = 4;
            for (int t = 0; t < times; ++t) trials.push_back({"U" + std::to_string(u), ch, 1.0 * u + 0.1 * t, 0, 0});
        }
    const GrrStudy s = grrStudy(trials, 10.0);
    EXPECT_FALSE(s.computed);
    EXPECT_EQ(s.trials, 3u);
    const std::vector<GrrGap> want = {
        {GrrGap::Kind::MissingTrials, "U2", 2, 1, 3},
        {GrrGap::Kind::MissingTrials, "U4", 1, 0, 3},
        {GrrGap::Kind::ExtraTrials, "U6", 1, 4, 3},
    };
    EXPECT_EQ(s.gaps, want);
    EXPECT_EQ(describeGap(s.gaps[0]), "unit U2 on channel 2: 1 of 3 trials");

    // Four units on one channel, measured once each: every rule of the design is named.
    const GrrStudy tiny = grrStudy({{"A", 3, 1, 0, 0}, {"B", 3, 2, 0, 0}, {"C", 3, 3, 0, 0}, {"D", 3, 4, 0, 0}}, 10.0);
    const std::vector<GrrGap> tinyWant = {
        {GrrGap::Kind::TooFewUnits, "", 0, 4, 5},
        {GrrGap::Kind::TooFewChannels, "", 0, 1, 2},
        {GrrGap::Kind::TooFewTrials, "", 0, 1, 2},
    };
    EXPECT_EQ(tiny.gaps, tinyWant);
}

}  // namespace
}  // namespace clocktest

namespace clocktest {
namespace {

ReferenceRegistry benchRegistry() {
    return parseReferenceRegistry(
        "[bench]\nallowed_bias_percent=10\ncheck_every_hours=24\n"
        "[reference]\nserial=REF-1\ndeviation=+3.0\nunit=PPM\ndue=2027-06-30\n"
        "[reference]\nserial=OLD\ndeviation=0\nunit=PPM\ndue=2020-01-01\n");
}

constexpr std::int64_t kNoon = 1797163200000;  // 2026-12-13T12:00Z, 20:00 at +08:00
constexpr std::int64_t kHour = 3600000;

TEST(BenchCheck, AReferenceReadingChecksItsChannelAgainstTenPercentOfTheTolerance) {
    // Limit 20 PPM: T = 40, allowed bias 4. REF-1 is +3.0.
    struct Case {
        const char* serial;
        double value;
        const char* limit;
        BenchFlag flag;
        double bias;
        double allowed;
    };
    const Case cases[] = {
        {"REF-1", 6.9, "20", BenchFlag::CheckPass, 3.9, 4.0},
        {"REF-1", -1.0, "20", BenchFlag::CheckPass, -4.0, 4.0},   // on the edge: passes
        {"REF-1", 7.1, "20", BenchFlag::CheckFail, 4.1, 4.0},
        {"REF-1", 3.0, "abc", BenchFlag::CheckFail, 0.0, 0.0},    // no band: nothing to judge by
        {"OLD", 0.0, "20", BenchFlag::CheckFail, 0.0, 4.0},       // reference past its due date
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.serial) + " " + std::to_string(c.value) + " " + c.limit);
        BenchVerifier v;
        v.setRegistry(benchRegistry());
        const auto out = v.reading(2, c.serial, MeasureMode::Ppm, c.limit, c.value, {kNoon, 480});
        EXPECT_EQ(out.flag, c.flag);
        ASSERT_TRUE(out.check);
        EXPECT_NEAR(out.check->bias, c.bias, 1e-9);
        EXPECT_NEAR(out.check->allowed, c.allowed, 1e-6);
        const ChannelCheckStatus st = v.status(2, kNoon);
        EXPECT_EQ(st.state, c.flag == BenchFlag::CheckPass ? ChannelCheckState::Verified : ChannelCheckState::Failed);
        EXPECT_EQ(v.status(1, kNoon).state, ChannelCheckState::Overdue);  // never checked
    }
}

TEST(BenchCheck, ProductReadingsAreFlaggedWhileTheirChannelIsFailedOrOverdue) {
    BenchVerifier v;
    v.setRegistry(benchRegistry());
    const auto product = [&](std::int64_t t) { return v.reading(3, "P-9", MeasureMode::Ppm, "20", 1.0, {t, 480}).flag; };
    EXPECT_EQ(product(kNoon), BenchFlag::CheckOverdue);  // never checked
    v.reading(3, "REF-1", MeasureMode::Ppm, "20", 3.1, {kNoon + 1000, 480});
    EXPECT_EQ(product(kNoon + 2000), BenchFlag::None);
    EXPECT_EQ(product(kNoon + 1000 + 24 * kHour), BenchFlag::None);      // 24 h on the dot
    EXPECT_EQ(product(kNoon + 1001 + 24 * kHour), BenchFlag::CheckOverdue);
    EXPECT_EQ(checkStatusText(v.status(3, kNoon + 2000)), "已校验 20:00");
    // A failed check flags what follows until a check passes again.
    v.reading(3, "REF-1", MeasureMode::Ppm, "20", 8.0, {kNoon + 3000, 480});
    EXPECT_EQ(product(kNoon + 4000), BenchFlag::AfterFailedCheck);
    EXPECT_EQ(checkStatusText(v.status(3, kNoon + 4000)), "校验未通过（偏差 +5.00，允许 ±4.00）");
    v.reading(3, "REF-1", MeasureMode::Ppm, "20", 2.5, {kNoon + 5000, 480});
    EXPECT_EQ(product(kNoon + 6000), BenchFlag::None);
    // The reference in S/D: +3.0 PPM is 0.2592 s/day; limit 1.7 s/day allows 0.34.
    const auto sd = v.reading(3, "REF-1", MeasureMode::SecondsPerDay, "1.7", 0.6, {kNoon + 7000, 480});
    EXPECT_EQ(sd.flag, BenchFlag::CheckFail);
    EXPECT_NEAR(sd.check->bias, 0.6 - 0.2592, 1e-12);
    // A reference past its due date is told.
    v.reading(4, "OLD", MeasureMode::Ppm, "20", 0.0, {kNoon, 480});
    EXPECT_EQ(checkStatusText(v.status(4, kNoon)), "校验未通过（偏差 +0.00，允许 ±4.00）；参考钟已过校准期");
}

TEST(BenchCheck, WithoutReferencesNothingIsFlagged) {
    BenchVerifier v;
    EXPECT_FALSE(v.inUse());
    EXPECT_EQ(v.reading(1, "P-1", MeasureMode::Ppm, "20", 50.0, {kNoon, 480}).flag, BenchFlag::None);
    EXPECT_EQ(v.status(1, kNoon).state, ChannelCheckState::NotInUse);
    EXPECT_EQ(checkStatusText(v.status(1, kNoon)), "");
}

}  // namespace
}  // namespace clocktest
