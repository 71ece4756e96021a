// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

#include "core/judging/verdict.h"

namespace clocktest {

// A 24-bit colour as 0x00BBGGRR: red in the low byte.
using ColourValue = std::uint32_t;

namespace colours {
constexpr ColourValue kRed = 0x0000FF;
constexpr ColourValue kYellow = 0x00FFFF;
constexpr ColourValue kGreen = 0x00FF00;
constexpr ColourValue kBlue = 0xFF0000;
constexpr ColourValue kWhite = 0xFFFFFF;
constexpr ColourValue kBlack = 0x000000;
constexpr ColourValue kTeal = 0x808000;
}  // namespace colours

// Channel 1 passes yellow, the others green; every failure is red.
constexpr ColourValue verdictColour(Verdict verdict, int channel) {
    if (verdict == Verdict::Fail) return colours::kRed;
    return channel == 1 ? colours::kYellow : colours::kGreen;
}

}  // namespace clocktest
