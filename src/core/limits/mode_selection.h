// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/acquisition/measure_mode.h"
#include "core/limits/limit_store.h"

namespace clocktest {

// Switches the measuring mode: the radios, the unit labels and the limit of that mode.
class ModeSelector {
public:
    ModeSelector(SettingsHost& host, LimitStore& store);

    // Checks the mode's radio and clears the other two, sets the unit labels and loads
    // the mode's limit. Choosing the mode already chosen does all of it again, so an
    // unsaved edit of the limit is discarded.
    LoadOutcome selectMode(MeasureMode mode);

private:
    SettingsHost& host_;
    LimitStore& store_;
};

}  // namespace clocktest
