// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/stats/gauge.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/stats/capability.h"

namespace clocktest {

namespace {

// One part per million of a day is 0.0864 s, of a 30-day month 2.592 s (as the decoder).
double secondsPerPpm(MeasureMode mode) {
    switch (mode) {
    case MeasureMode::Ppm:
        return 1.0;
    case MeasureMode::SecondsPerDay:
        return 0.0864;
    case MeasureMode::SecondsPerMonth:
        return 2.592;
    }
    return 1.0;
}

// The continued fraction of I_x(a, b) (modified Lentz), good for x < (a + 1) / (a + b + 2).
double betaFraction(double x, double a, double b) {
    constexpr double kTiny = 1e-300;
    constexpr double kEpsilon = 1e-15;
    double c = 1.0;
    double d = 1.0 - (a + b) * x / (a + 1.0);
    // Lentz's method divides by c and d at each step; a value near zero is replaced by a tiny one
    // so that the recurrence goes on instead of dividing by zero.
    if (std::abs(d) < kTiny) d = kTiny;
    d = 1.0 / d;
    double h = d;
    for (int m = 1; m <= 1000; ++m) {
        const double m2 = 2.0 * m;
        // The even step: m (b − m) x / ((a + 2m − 1)(a + 2m)).
        double num = m * (b - m) * x / ((a + m2 - 1.0) * (a + m2));
        d = 1.0 + num * d;
        if (std::abs(d) < kTiny) d = kTiny;
        c = 1.0 + num / c;
        if (std::abs(c) < kTiny) c = kTiny;
        d = 1.0 / d;
        // h holds the current approximation of the fraction; each step multiplies it by the ratio
        // of successive approximations, so a ratio of 1 means it has settled.
        h *= d * c;
        // The odd step: −(a + m)(a + b + m) x / ((a + 2m)(a + 2m + 1)).
        num = -(a + m) * (a + b + m) * x / ((a + m2) * (a + m2 + 1.0));
        d = 1.0 + num * d;
        if (std::abs(d) < kTiny) d = kTiny;
        c = 1.0 + num / c;
        if (std::abs(c) < kTiny) c = kTiny;
        d = 1.0 / d;
        const double step = d * c;
        h *= step;
        // Tested after the odd step, so each pass applies a full pair of terms. If the ratio does
        // not settle, the loop ends after 1000 passes with the value reached.
        if (std::abs(step - 1.0) < kEpsilon) break;
    }
    return h;
}

// Rounding or a variance estimate below zero would otherwise give NaN.
double root(double variance) { return std::sqrt(std::max(variance, 0.0)); }

// F = numerator / denominator and its upper tail. A zero denominator under a positive
// numerator is an effect no noise explains (p = 0); both zero say nothing.
void test(AnovaRow& row, const AnovaRow& against) {
    // Cleared first, so with a zero denominator f stays empty, and p too when the numerator is
    // also zero.
    row.f.reset();
    row.p.reset();
    if (against.ms > 0.0) {
        row.f = row.ms / against.ms;
        row.p = fisherUpperP(*row.f, row.df, against.df);
    } else if (row.ms > 0.0) {
        row.p = 0.0;
    }
}

}  // namespace

double convertDeviation(double value, MeasureMode from, MeasureMode to) {
    if (from == to) return value;
    // Goes through PPM: 8.64 seconds per day is 100 PPM, which is 259.2 seconds per month.
    return value / secondsPerPpm(from) * secondsPerPpm(to);
}

double regularizedIncompleteBeta(double x, double a, double b) {
    // The ends are answered directly because the logarithms below are infinite there; a NaN x also
    // returns 0 here.
    if (!(x > 0.0)) return 0.0;
    if (!(x < 1.0)) return 1.0;
    // Computed through logarithms because the gamma function itself overflows for large degrees of
    // freedom.
    const double front =
        std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) + b * std::log1p(-x));
    // The fraction converges quickly only below the mean of the beta distribution; above
    // it, I_x(a, b) = 1 − I_{1−x}(b, a).
    if (x < (a + 1.0) / (a + b + 2.0)) return front * betaFraction(x, a, b) / a;
    // front is unchanged when x becomes 1 - x and a and b trade places, so it serves both
    // branches.
    return 1.0 - front * betaFraction(1.0 - x, b, a) / b;
}

double studentTwoSidedP(double t, double df) {
    if (std::isinf(t)) return 0.0;
    // t = 0 gives x = 1 and p = 1, and p falls as t moves away from zero in either direction. For
    // t = 1 with one degree of freedom, x is 0.5 and p is 0.5.
    return regularizedIncompleteBeta(df / (df + t * t), df / 2.0, 0.5);
}

double fisherUpperP(double f, double df1, double df2) {
    if (!(f > 0.0)) return 1.0;
    if (std::isinf(f)) return 0.0;
    // The upper tail comes straight from the beta function with df2 first, not as 1 minus the
    // lower tail, which would lose the digits of a small p. For f = 3 with 2 and 2 degrees of
    // freedom, x = 2 / 8 and p = 0.25.
    return regularizedIncompleteBeta(df2 / (df2 + df1 * f), df2 / 2.0, df1 / 2.0);
}

Type1Study type1Study(const std::vector<double>& values, double reference, double tolerance) {
    Type1Study r;
    r.n = values.size();
    r.reference = reference;
    r.tolerance = tolerance;
    // Too few readings are flagged but do not stop the study; the figures below are still computed
    // as far as the count allows.
    r.enoughReadings = r.n >= kType1MinReadings;
    if (values.empty()) return r;
    const auto [mean, squares] = meanAndSquares(values);
    const std::size_t n = values.size();
    r.mean = mean;
    r.bias = mean - reference;
    if (n < 2) return r;
    const double s = std::sqrt(squares / static_cast<double>(n - 1));
    r.s = s;
    // With no spread, t, cg and cgk would divide by zero; mean, bias and s are already set and
    // stand.
    if (!(s > 0.0)) return r;
    const double df = static_cast<double>(n - 1);
    r.t = r.bias / (s / std::sqrt(static_cast<double>(n)));
    r.p = studentTwoSidedP(*r.t, df);
    if (tolerance > 0.0 && std::isfinite(tolerance)) {
        // cg compares a fifth of the tolerance with six s; cgk takes the bias off a tenth of it
        // and compares with three s, so it turns negative once the bias exceeds that tenth.
        // Tolerance 20, s 0.5 and bias 0.5 give cg 4 / 3 = 1.33 and cgk 1.5 / 1.5 = 1.
        r.cg = 0.2 * tolerance / (6.0 * s);
        r.cgk = (0.1 * tolerance - std::abs(r.bias)) / (3.0 * s);
    }
    return r;
}

AnovaTable crossedAnova(const std::vector<std::vector<std::vector<double>>>& values) {
    AnovaTable t;
    const std::size_t n = values.size();
    const std::size_t k = n ? values[0].size() : 0;
    const std::size_t r = k ? values[0][0].size() : 0;
    // Fewer than two of any factor would leave zero degrees of freedom to divide by. The sizes are
    // read from the first unit and cell, so the table must be balanced; grrStudy calls this only
    // once it has found no gaps.
    if (n < 2 || k < 2 || r < 2) return t;
    const double nd = static_cast<double>(n), kd = static_cast<double>(k), rd = static_cast<double>(r);

    // Two passes: the grand mean first, then squares of differences from it, so readings
    // of hundreds of seconds with spreads of hundredths lose no digits.
    double sum = 0.0;
    for (const auto& unit : values)
        for (const auto& cell : unit)
            for (const double v : cell) sum += v;
    const double grand = sum / (nd * kd * rd);

    std::vector<double> unitMean(n, 0.0), channelMean(k, 0.0);
    std::vector<std::vector<double>> cellMean(n, std::vector<double>(k, 0.0));
    double ssTotal = 0.0, ssWithin = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < k; ++j) {
            double cell = 0.0;
            for (const double v : values[i][j]) cell += v - grand;
            cell /= rd;
            cellMean[i][j] = cell;  // as a difference from the grand mean
            for (const double v : values[i][j]) {
                ssTotal += (v - grand) * (v - grand);
                ssWithin += (v - grand - cell) * (v - grand - cell);
            }
            // Cells hold equal numbers of trials, so a plain average of cell means is the mean of
            // all the readings on that unit or channel.
            unitMean[i] += cell / kd;
            channelMean[j] += cell / nd;
        }
    }
    double ssUnit = 0.0, ssChannel = 0.0, ssInteraction = 0.0;
    for (const double m : unitMean) ssUnit += kd * rd * m * m;
    for (const double m : channelMean) ssChannel += nd * rd * m * m;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < k; ++j) {
            // What the unit and channel effects leave unexplained in this cell. All three terms
            // are differences from the grand mean, so it need not be added back.
            const double d = cellMean[i][j] - unitMean[i] - channelMean[j];
            ssInteraction += rd * d * d;
        }

    const auto row = [](double ss, double df) { return AnovaRow{ss, df, ss / df, std::nullopt, std::nullopt}; };
    t.unit = row(ssUnit, nd - 1.0);
    t.channel = row(ssChannel, kd - 1.0);
    t.interaction = row(ssInteraction, (nd - 1.0) * (kd - 1.0));
    // For 10 units, 3 channels and 2 trials the degrees of freedom are 9, 2, 18 and 30, which add
    // up to the total's 59.
    t.repeatability = row(ssWithin, nd * kd * (rd - 1.0));
    t.total = row(ssTotal, nd * kd * rd - 1.0);

    // The interaction is tested first because its p decides what the unit and channel effects are
    // tested against.
    test(t.interaction, t.repeatability);
    // An empty p means neither interaction nor repeatability showed any spread, and that pools as
    // well; a p equal to kPoolAbove does not.
    t.pooled = !t.interaction.p || *t.interaction.p > kPoolAbove;
    if (t.pooled) {
        // Sums of squares and degrees of freedom are added before dividing, so the larger source
        // weighs more: with 18 and 30 degrees of freedom the pooled row has 48.
        t.pooledRepeatability = row(ssInteraction + ssWithin, t.interaction.df + t.repeatability.df);
        test(t.unit, t.pooledRepeatability);
        test(t.channel, t.pooledRepeatability);
    } else {
        test(t.unit, t.interaction);
        test(t.channel, t.interaction);
    }
    return t;
}

GrrBand grrBand(double percent) {
    // Exactly 10 is already Conditional, and exactly 30 still is.
    if (percent < 10.0) return GrrBand::Acceptable;
    if (percent <= 30.0) return GrrBand::Conditional;
    return GrrBand::NotAcceptable;
}

std::string describeGap(const GrrGap& gap) {
    const auto num = [](std::size_t v) { return std::to_string(v); };
    // The first three kinds concern the whole study and use only have and want; the two trial
    // kinds also name the unit and channel.
    switch (gap.kind) {
    case GrrGap::Kind::TooFewUnits:
        return num(gap.have) + " units measured; the study needs at least " + num(gap.want);
    case GrrGap::Kind::TooFewChannels:
        return num(gap.have) + " channel(s) used; the study needs at least " + num(gap.want);
    case GrrGap::Kind::TooFewTrials:
        return "each unit was placed " + num(gap.have) + " time(s) on a channel; the study needs at least " +
               num(gap.want);
    case GrrGap::Kind::MissingTrials:
        return "unit " + gap.unit + " on channel " + std::to_string(gap.channel) + ": " + num(gap.have) + " of " +
               num(gap.want) + " trials";
    case GrrGap::Kind::ExtraTrials:
        return "unit " + gap.unit + " on channel " + std::to_string(gap.channel) + ": " + num(gap.have) +
               " trials, " + num(gap.want) + " expected";
    }
    return {};
}

GrrStudy grrStudy(const std::vector<GrrTrial>& trials, double tolerance) {
    GrrStudy s;
    s.tolerance = tolerance;
    std::map<std::string, std::size_t> unitIndex;
    for (const GrrTrial& t : trials) {
        // The index offered is the next free place in s.units, and try_emplace succeeds only on a
        // unit's first trial, so map and list stay in step and units keep their order of
        // appearance.
        if (unitIndex.try_emplace(t.unit, s.units.size()).second) s.units.push_back(t.unit);
        if (std::find(s.channels.begin(), s.channels.end(), t.channel) == s.channels.end())
            s.channels.push_back(t.channel);
    }
    // Sorted before cells are filled, because the column index j is a position in this list.
    std::sort(s.channels.begin(), s.channels.end());
    const std::size_t n = s.units.size(), k = s.channels.size();
    std::vector<std::vector<std::vector<double>>> cells(n, std::vector<std::vector<double>>(k));
    for (const GrrTrial& t : trials) {
        const auto j = static_cast<std::size_t>(std::find(s.channels.begin(), s.channels.end(), t.channel) -
                                                s.channels.begin());
        cells[unitIndex[t.unit]][j].push_back(t.value);
    }

    // r is what most placements have (the larger on a tie): a cell short of it lacks
    // trials, one above it has trials the design has no place for. Neither is guessed away.
    std::map<std::size_t, std::size_t> howOften;
    for (const auto& unit : cells)
        for (const auto& cell : unit)
            if (!cell.empty()) ++howOften[cell.size()];
    std::size_t best = 0;
    // The map runs through the sizes in ascending order, so >= lets the larger size win a tie:
    // three cells of 2 and three of 3 give 3 trials.
    for (const auto& [count, times] : howOften)
        if (times >= best) {
            best = times;
            s.trials = count;
        }

    if (n < kGrrMinUnits) s.gaps.push_back({GrrGap::Kind::TooFewUnits, {}, 0, n, kGrrMinUnits});
    if (k < kGrrMinChannels) s.gaps.push_back({GrrGap::Kind::TooFewChannels, {}, 0, k, kGrrMinChannels});
    if (s.trials < kGrrMinTrials) s.gaps.push_back({GrrGap::Kind::TooFewTrials, {}, 0, s.trials, kGrrMinTrials});
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < k; ++j) {
            const std::size_t have = cells[i][j].size();
            // Empty cells were left out of the vote on the trial count but are reported here, with
            // have = 0.
            if (have < s.trials)
                s.gaps.push_back({GrrGap::Kind::MissingTrials, s.units[i], s.channels[j], have, s.trials});
            else if (have > s.trials)
                s.gaps.push_back({GrrGap::Kind::ExtraTrials, s.units[i], s.channels[j], have, s.trials});
        }
    // All gaps are gathered before giving up, so the caller can list them together; computed is
    // not set on this path.
    if (!s.gaps.empty()) return s;

    s.anova = crossedAnova(cells);
    const AnovaTable& a = s.anova;
    const double nd = static_cast<double>(n), kd = static_cast<double>(k), rd = static_cast<double>(s.trials);
    // A negative estimate of a variance is a component too small to see: it counts as 0.
    if (a.pooled) {
        const double e = a.pooledRepeatability.ms;
        s.varEv = e;
        s.varInteraction = 0.0;
        // A channel mean square holds the noise plus nd * rd times the channel variance, so the
        // noise is taken off before dividing. With mean squares 6.1 and 0.1, 10 units and 3
        // trials: 6 / 30 = 0.2.
        s.varAv = std::max(0.0, (a.channel.ms - e) / (nd * rd));
        s.varPv = std::max(0.0, (a.unit.ms - e) / (kd * rd));
    } else {
        s.varEv = a.repeatability.ms;
        s.varInteraction = std::max(0.0, (a.interaction.ms - a.repeatability.ms) / rd);
        // When the interaction is kept, it is the noise that channel and unit means carry, so it
        // replaces repeatability in the subtraction.
        s.varAv = std::max(0.0, (a.channel.ms - a.interaction.ms) / (nd * rd));
        s.varPv = std::max(0.0, (a.unit.ms - a.interaction.ms) / (kd * rd));
    }
    // Variances add, standard deviations do not: the roots are taken only after the sums.
    s.varGrr = s.varEv + s.varAv + s.varInteraction;
    s.varTv = s.varGrr + s.varPv;
    s.ev = root(s.varEv);
    s.av = root(s.varAv);
    s.interaction = root(s.varInteraction);
    s.grr = root(s.varGrr);
    s.pv = root(s.varPv);
    s.tv = root(s.varTv);
    if (s.tv > 0.0) {
        // A ratio of standard deviations, so the shares do not add up to 100: a grr of 30 % leaves
        // pv at about 95 %. Without any variation there is no ratio and no band is assigned.
        s.pctGrrTv = 100.0 * s.grr / s.tv;
        s.band = grrBand(*s.pctGrrTv);
    }
    // Six standard deviations of grr against the whole tolerance: 0.05 against 2 gives 100 * 0.3 /
    // 2 = 15 %.
    if (tolerance > 0.0 && std::isfinite(tolerance)) s.pctGrrTol = 100.0 * 6.0 * s.grr / tolerance;
    // Rounded down, so a category counts only when it is fully resolved; a zero grr would divide
    // by zero, so ndc is then not set.
    if (s.grr > 0.0) s.ndc = std::floor(kNdcFactor * s.pv / s.grr);
    s.computed = true;
    return s;
}

}  // namespace clocktest
