// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/units/unit_book.h"

#include <algorithm>

#include "core/record/record_listener.h"

namespace clocktest {

void UnitBook::readingJudged(const JudgedReading& j) {
    // Leaves last_ alone, so the same unit can carry on afterwards without a lookup.
    if (j.unitSerial.empty()) return;
    Last& last = last_[j.channel];
    if (!last.key || std::get<0>(*last.key) != j.mode || std::get<1>(*last.key) != j.limitText ||
        std::get<2>(*last.key) != j.unitSerial) {
        // A unit seen before gets its existing tally back. Map nodes stay put when others are
        // inserted, and nothing here erases one, so the pointers kept in last_ remain valid.
        const auto [it, added] = units_.try_emplace(Key{j.mode, std::string(j.limitText), std::string(j.unitSerial)});
        last.key = &it->first;
        last.tally = &it->second;
    }
    UnitTally& t = *last.tally;
    // The value the record keeps, so the panel and a report from the record agree.
    const double v = recordedValue(j.text, j.value);
    // The first reading seeds both extremes; starting from 0.0, readings of 5 and 7 would report a
    // minimum of 0.
    if (t.readings == 0) {
        t.first = j.time;
        t.min = t.max = v;
    }
    ++t.readings;
    (j.verdict == Verdict::Pass ? t.pass : t.fail) += 1;
    t.last = j.time;
    t.min = std::min(t.min, v);
    t.max = std::max(t.max, v);
    t.sum += v;
    t.verdict = j.verdict;
    t.channels |= 1u << (j.channel - kFirstChannel);
}

const UnitTally* UnitBook::find(MeasureMode mode, std::string_view limitText, std::string_view serial) const {
    // The pointer returned leads into the map, so later readings of that unit show through it.
    const auto it = units_.find(Key{mode, std::string(limitText), std::string(serial)});
    return it == units_.end() ? nullptr : &it->second;
}

}  // namespace clocktest
