// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string_view>

namespace clocktest {

enum class MeasureMode { Ppm, SecondsPerDay, SecondsPerMonth };

inline constexpr MeasureMode kAllModes[] = {MeasureMode::Ppm, MeasureMode::SecondsPerDay,
                                            MeasureMode::SecondsPerMonth};

// Checked states of the three mode radios, PPM / S/D / S/M.
struct RadioStates {
    bool ppm = false;
    bool secondsPerDay = false;
    bool secondsPerMonth = false;

    friend bool operator==(const RadioStates&, const RadioStates&) = default;
};

// The first checked radio, in the order PPM, S/D, S/M, decides; none checked, no mode.
std::optional<MeasureMode> currentMode(const RadioStates& radios);

// The radio's caption, which is also what the limit files store: "PPM", "S/D", "S/M".
std::string_view modeCaption(MeasureMode mode);
// The mode a caption names (modeCaption's inverse); none for any other text, which a
// caller must deal with itself: a reading of unknown mode is no PPM nor S/D reading.
std::optional<MeasureMode> modeFromCaption(std::string_view caption);
// The unit written beside every value: "PPM" for PPM, "S" for both seconds modes.
std::string_view modeUnit(MeasureMode mode);

}  // namespace clocktest
