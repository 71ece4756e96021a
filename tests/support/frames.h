// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The bytes of one frame as the test unit sends them, for tests and benchmarks alike.

#include <array>
#include <cstdint>

#include "core/acquisition/frame_assembler.h"

namespace clocktest::testing {

inline Frame makeFrame(int channel, int sign, int count) {
    return Frame{{Frame::kSync1, Frame::kSync2, static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(sign),
                  static_cast<std::uint8_t>(count >> 8 & 0xFF), static_cast<std::uint8_t>(count & 0xFF)}};
}

inline std::array<std::uint8_t, Frame::kSize> frameBytes(int channel, int sign, int count) {
    return makeFrame(channel, sign, count).bytes;
}

}  // namespace clocktest::testing
