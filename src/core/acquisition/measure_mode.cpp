// SPDX-License-Identifier: GPL-3.0-or-later
// The measuring modes: the radios, the captions the record and limit files store, units.
#include "core/acquisition/measure_mode.h"

namespace clocktest {

// Maps the radios to a mode, and a mode to its caption and unit. modeFromCaption searches by
// calling modeCaption, so the two stay inverse when a caption changes.
std::optional<MeasureMode> currentMode(const RadioStates& radios) {
    if (radios.ppm) return MeasureMode::Ppm;
    if (radios.secondsPerDay) return MeasureMode::SecondsPerDay;
    if (radios.secondsPerMonth) return MeasureMode::SecondsPerMonth;
    return std::nullopt;
}

std::string_view modeCaption(MeasureMode mode) {
    switch (mode) {
    case MeasureMode::Ppm: return "PPM";
    case MeasureMode::SecondsPerDay: return "S/D";
    case MeasureMode::SecondsPerMonth: return "S/M";
    }
    return {};
}

std::optional<MeasureMode> modeFromCaption(std::string_view caption) {
    // The match is exact, so "ppm" finds no mode; a new mode must also be listed in kAllModes to
    // be found here.
    for (const MeasureMode m : kAllModes)
        if (caption == modeCaption(m)) return m;
    return std::nullopt;
}

std::string_view modeUnit(MeasureMode mode) {
    return mode == MeasureMode::Ppm ? "PPM" : "S";
}

}  // namespace clocktest
