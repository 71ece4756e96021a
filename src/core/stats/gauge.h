// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Is the instrument good enough for the tolerance it judges against? Two studies of the
// measuring system itself, computed from readings the record holds:
//
//   Type 1 (repeatability and bias on one reference clock, one channel): n readings of a
//   clock whose deviation is known. s is their sample standard deviation, the bias
//   mean − reference is tested against zero with Student's t (n − 1 degrees of freedom),
//   Cg = 0.2·T / 6s and Cgk = (0.1·T − |bias|) / 3s, T the tolerance width. 25 readings
//   or more; Cg and Cgk of 1.33 or more are capable.
//
//   Gauge R&R, crossed, by ANOVA: n units each measured r times on each of k channels (the
//   "appraisers" of a multi-channel instrument). The two-way table with the unit × channel
//   interaction; that interaction is pooled into repeatability when its p-value is above
//   0.25. The variance components give EV (repeatability), AV (between channels), the
//   interaction, GRR, PV (between units) and TV, all as standard deviations; %GRR of TV,
//   %GRR of the tolerance (6·GRR / T), %contribution (of the variances) and
//   ndc = ⌊1.41 · PV / GRR⌋. Bands: under 10 % acceptable, 10 to 30 % conditional, over
//   30 % not acceptable.
//
// A unit, a trial and a reference reading are all valued at full resolution, from the
// frame's sign byte and count, never from the rounded text the window shows: whole PPM
// would hide most of a repeatability of tenths.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/acquisition/measure_mode.h"
// A trial is valued as a unit result: fullResolutionValue, from the frame.
#include "core/acquisition/reading_decoder.h"

namespace clocktest {


// A deviation in one mode's unit given in another's (a reference written down in PPM and
// read in S/D).
double convertDeviation(double value, MeasureMode from, MeasureMode to);

// Tails of the test distributions. Student's t: P(|T| > |t|) with df degrees of freedom.
// Fisher's F: P(F > f) with df1 and df2. Both from the regularized incomplete beta.
double studentTwoSidedP(double t, double df);
double fisherUpperP(double f, double df1, double df2);
// I_x(a, b), 0 <= x <= 1, a, b > 0.
double regularizedIncompleteBeta(double x, double a, double b);

// ---- Type 1 ----

inline constexpr std::size_t kType1MinReadings = 25;
inline constexpr double kCapableIndex = 1.33;

struct Type1Study {
    std::size_t n = 0;
    double reference = 0.0;  // the reference clock's deviation, in the readings' unit
    double tolerance = 0.0;  // T, the width of the band (2 × the limit)
    double mean = 0.0;
    std::optional<double> s;   // two readings or more
    double bias = 0.0;         // mean − reference
    std::optional<double> t;   // bias / (s / √n); empty when s is 0 or missing
    std::optional<double> p;   // its two-sided p-value
    std::optional<double> cg, cgk;  // empty when s is 0 or missing, or T is not positive
    bool enoughReadings = false;    // n >= kType1MinReadings
    // The bias differs from zero at the 5 % level.
    bool biasSignificant() const { return p && *p < 0.05; }
    bool capable() const { return enoughReadings && cg && cgk && *cg >= kCapableIndex && *cgk >= kCapableIndex; }
};

Type1Study type1Study(const std::vector<double>& values, double reference, double tolerance);

// ---- Gauge R&R ----

inline constexpr std::size_t kGrrMinUnits = 5;
inline constexpr std::size_t kGrrMinChannels = 2;
inline constexpr std::size_t kGrrMinTrials = 2;
inline constexpr double kPoolAbove = 0.25;  // the interaction's p-value above which it is pooled
inline constexpr double kNdcFactor = 1.41;  // √2

// One trial: a placement of a unit on a channel, valued by its last reading.
struct GrrTrial {
    std::string unit;
    int channel = 0;
    double value = 0.0;
    std::int64_t utcMs = 0;  // when its last reading was judged
    int utcOffsetMin = 0;
};

// One line of the two-way table. F and p are empty where the table has no test.
struct AnovaRow {
    double ss = 0.0;
    double df = 0.0;
    double ms = 0.0;
    std::optional<double> f, p;
};

struct AnovaTable {
    AnovaRow unit, channel, interaction, repeatability, total;
    // The interaction's p-value is above kPoolAbove: it and repeatability become one term,
    // and the units and channels are tested against that term.
    bool pooled = false;
    AnovaRow pooledRepeatability;  // when pooled
};

// The table of a balanced crossed design: values[i][j] holds the r trials of unit i on
// channel j, r the same for every cell; at least 2 units, 2 channels and 2 trials.
// Units and channels are random effects: without pooling both are tested against the
// interaction, the interaction against repeatability.
AnovaTable crossedAnova(const std::vector<std::vector<std::vector<double>>>& values);

enum class GrrBand { Acceptable, Conditional, NotAcceptable };
// %GRR under 10 acceptable, 10 to 30 (both included) conditional, above 30 not acceptable.
GrrBand grrBand(double percent);

// Something that keeps the trials from being a balanced design, said as what to measure.
struct GrrGap {
    enum class Kind {
        TooFewUnits,     // have units, want kGrrMinUnits
        TooFewChannels,  // have channels, want kGrrMinChannels
        TooFewTrials,    // the usual trials per placement (want) is below kGrrMinTrials
        MissingTrials,   // unit on channel has have trials, want
        ExtraTrials,     // unit on channel has have trials, want
    };
    Kind kind = Kind::TooFewUnits;
    std::string unit;
    int channel = 0;
    std::size_t have = 0, want = 0;

    friend bool operator==(const GrrGap&, const GrrGap&) = default;
};
// "unit A on channel 3: 1 of 3 trials" and the like, in English for the command line.
std::string describeGap(const GrrGap& gap);

struct GrrStudy {
    std::vector<std::string> units;  // in the order of their first trial
    std::vector<int> channels;       // ascending
    std::size_t trials = 0;          // r: the usual number of trials per unit and channel
    std::vector<GrrGap> gaps;        // empty when the design is balanced and complete
    bool computed = false;           // the figures below are set (no gaps)
    double tolerance = 0.0;          // T, the band's width; 0 or less when there is none
    AnovaTable anova;
    // Variance components, and their square roots (the standard deviations reported).
    double varEv = 0.0, varAv = 0.0, varInteraction = 0.0, varGrr = 0.0, varPv = 0.0, varTv = 0.0;
    double ev = 0.0, av = 0.0, interaction = 0.0, grr = 0.0, pv = 0.0, tv = 0.0;
    std::optional<double> pctGrrTv;   // 100 GRR / TV; empty when TV is 0
    std::optional<double> pctGrrTol;  // 100 · 6 GRR / T; empty without a tolerance
    std::optional<double> ndc;        // ⌊1.41 PV / GRR⌋; empty when GRR is 0
    std::optional<GrrBand> band;      // of pctGrrTv
    // 100 × component / total variance.
    double pctContribution(double variance) const { return varTv > 0.0 ? 100.0 * variance / varTv : 0.0; }
};

GrrStudy grrStudy(const std::vector<GrrTrial>& trials, double tolerance);

}  // namespace clocktest
