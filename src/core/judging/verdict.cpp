// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/judging/verdict.h"

namespace clocktest {

Verdict judgeMagnitude(float magnitude, float limit) {
    // A magnitude of 100 against a limit of 100 passes; the next float above 100 fails.
    return magnitude > limit ? Verdict::Fail : Verdict::Pass;
}

std::string_view verdictLabel(Verdict verdict) { return verdict == Verdict::Fail ? "FAIL" : "PASS"; }

}  // namespace clocktest
