// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/limits/mode_selection.h"

namespace clocktest {

ModeSelector::ModeSelector(SettingsHost& host, LimitStore& store) : host_(host), store_(store) {}

LoadOutcome ModeSelector::selectMode(MeasureMode mode) {
    // The chosen radio is checked before the others are cleared, so no moment passes
    // with no mode at all.
    switch (mode) {
    case MeasureMode::Ppm:
        host_.setRadioChecked(MeasureMode::Ppm, true);
        host_.setRadioChecked(MeasureMode::SecondsPerDay, false);
        host_.setRadioChecked(MeasureMode::SecondsPerMonth, false);
        break;
    case MeasureMode::SecondsPerDay:
        host_.setRadioChecked(MeasureMode::SecondsPerDay, true);
        host_.setRadioChecked(MeasureMode::Ppm, false);
        host_.setRadioChecked(MeasureMode::SecondsPerMonth, false);
        break;
    case MeasureMode::SecondsPerMonth:
        host_.setRadioChecked(MeasureMode::SecondsPerMonth, true);
        host_.setRadioChecked(MeasureMode::SecondsPerDay, false);
        host_.setRadioChecked(MeasureMode::Ppm, false);
        break;
    }
    host_.setUnitText(modeUnit(mode));
    return store_.loadLimit();
}

}  // namespace clocktest
