// SPDX-License-Identifier: GPL-3.0-or-later
// Reads trials as "unit,channel,value" lines on standard input and writes the gauge R&R's
// two-way table and figures as name,value lines, for gauge_anova_check.py to hold against
// an independent ANOVA. The first argument is the tolerance width (0 for none).

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "core/stats/gauge.h"

int main(int argc, char** argv) {
    const double tolerance = argc > 1 ? std::strtod(argv[1], nullptr) : 0.0;
    std::vector<clocktest::GrrTrial> trials;
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto a = line.find(','), b = line.find(',', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        trials.push_back({line.substr(0, a), std::atoi(line.substr(a + 1, b - a - 1).c_str()),
                          std::strtod(line.substr(b + 1).c_str(), nullptr), 0, 0});
    }
    const clocktest::GrrStudy s = clocktest::grrStudy(trials, tolerance);
    if (!s.computed) {
        for (const auto& g : s.gaps) std::cerr << clocktest::describeGap(g) << '\n';
        return 1;
    }
    const auto out = [](const std::string& name, double v) { std::printf("%s,%.17g\n", name.c_str(), v); };
    const auto row = [&](const std::string& name, const clocktest::AnovaRow& r) {
        out(name + "_ss", r.ss);
        out(name + "_df", r.df);
        out(name + "_ms", r.ms);
        if (r.f) out(name + "_f", *r.f);
        if (r.p) out(name + "_p", *r.p);
    };
    row("unit", s.anova.unit);
    row("channel", s.anova.channel);
    row("interaction", s.anova.interaction);
    row("repeatability", s.anova.repeatability);
    row("total", s.anova.total);
    out("pooled", s.anova.pooled ? 1 : 0);
    out("ev", s.ev);
    out("av", s.av);
    out("int", s.interaction);
    out("grr", s.grr);
    out("pv", s.pv);
    out("tv", s.tv);
    if (s.pctGrrTv) out("pct_grr_tv", *s.pctGrrTv);
    if (s.pctGrrTol) out("pct_grr_tol", *s.pctGrrTol);
    if (s.ndc) out("ndc", *s.ndc);
    return 0;
}
