// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/acquisition/frame_assembler.h"
#include "core/acquisition/measure_mode.h"

namespace clocktest {

struct Reading {
    std::uint8_t channel = 0;
    std::string sign;       // "+" or "-"
    std::string magnitude;  // never signed, e.g. "12", "86.4"
    // The frame's own fields, kept so the record holds what the unit sent.
    std::uint8_t signByte = 0;
    std::uint16_t count = 0;

    friend bool operator==(const Reading&, const Reading&) = default;
};

// The deviation in tenths of a part per million for a raw count (0 to 39999).
int tenthsOfPpm(std::uint16_t count);
// The unsigned magnitude text of a count in a mode. Seconds per day always carry one
// decimal digit ("0.0", "86.0", "86.4") so the digits keep their place on the display.
std::string magnitudeText(std::uint16_t count, MeasureMode mode);

// The signed deviation a frame's sign byte and count carry, in mode's unit, without the
// display's truncation: a count is 1000/16384 ppm (0.0053 s/day), where the shown text
// keeps whole ppm or tenths of a second per day. For statistics; what is shown and logged
// stays magnitudeText's.
double fullResolutionValue(std::uint8_t signByte, std::uint16_t count, MeasureMode mode);

// Turns aligned frames into readings in the current mode. The mode is state, set when
// the user changes it; a change applies to the frames decoded after it.
class ReadingDecoder {
public:
    void setMode(std::optional<MeasureMode> mode) { mode_ = mode; }
    std::optional<MeasureMode> mode() const { return mode_; }

    // The reading a frame carries, valid until the next call: none without a mode or for
    // a channel the unit lacks.
    const Reading* decode(const Frame& frame);

private:
    std::optional<MeasureMode> mode_;
    Reading last_;  // reused, so a frame costs no allocation
};

}  // namespace clocktest
