#pragma once

#include "acquisition/reading_decoder.h"
#include "limits/limit_store.h"

namespace clocktest {

// Switches the measuring mode: the radios, the unit labels and the limit of that mode.
class ModeSelector {
public:
    ModeSelector(SettingsHost& host, LimitStore& store);

    // Checks the mode's radio and clears the other two, sets the unit labels and loads
    // the mode's limit. Choosing the mode already chosen does all of it again, so an
    // unsaved edit of the limit is discarded.
    void selectMode(MeasureMode mode);

private:
    SettingsHost& host_;
    LimitStore& store_;
};

}  // namespace clocktest
