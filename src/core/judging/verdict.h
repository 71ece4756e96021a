// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

#include "core/text/number_text.h"

namespace clocktest {

enum class Verdict { Pass, Fail };

// Only a magnitude strictly above the limit fails; equal, smaller or not comparable
// (NaN cannot arise from textToFloat, but an infinite limit passes everything) pass.
Verdict judgeMagnitude(float magnitude, float limit);

std::string_view verdictLabel(Verdict verdict);  // "PASS" / "FAIL"

// The one limit that all five channels are judged against: the limit box's text and its
// number, parsed once per edit instead of once per reading.
class LimitText {
public:
    void set(std::string text) {
        text_ = std::move(text);
        value_ = textToFloat(text_);
    }
    const std::string& text() const { return text_; }
    float value() const { return value_; }

private:
    std::string text_;
    float value_ = 0.0f;
};

}  // namespace clocktest
