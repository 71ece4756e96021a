// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "core/acquisition/channels.h"
#include "core/judging/reading_listener.h"

namespace clocktest {

// One unit's readings under one mode and one limit text.
struct UnitTally {
    std::uint64_t readings = 0, pass = 0, fail = 0;
    WallTime first, last;
    double min = 0.0, max = 0.0, sum = 0.0;
    // A unit passes when its last reading passed: the reading taken once it has settled
    // and been trimmed, as it leaves the bench (docs/user-guide.md, "The unit verdict").
    Verdict verdict = Verdict::Pass;
    unsigned channels = 0;  // bit k-1 for each channel k it was measured on
    double mean() const { return readings ? sum / static_cast<double>(readings) : 0.0; }
};

// The units of this run as the record sees them, kept beside it so the panel can show the
// current units without a query per reading: every reading that carries a serial counts
// towards its unit under the reading's mode and limit text; units never mix modes or limits.
class UnitBook final : public ReadingListener {
public:
    void readingJudged(const JudgedReading& judged) override;

    // Empty when that unit has no reading under that mode and limit.
    const UnitTally* find(MeasureMode mode, std::string_view limitText, std::string_view serial) const;
    std::size_t size() const { return units_.size(); }

private:
    using Key = std::tuple<MeasureMode, std::string, std::string>;  // mode, limit text, serial
    std::map<Key, UnitTally> units_;
    // The tally each channel wrote last, so a steady unit costs no map lookup.
    struct Last {
        const Key* key = nullptr;
        UnitTally* tally = nullptr;
    };
    PerChannel<Last> last_;
};

}  // namespace clocktest
