// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The channels' checks as the record holds them, for a start: a channel checked two hours
// before a restart is still verified after it, not overdue until checked again. Read
// through a connection of its own (read-only), so off the window's thread; the index
// readings_checks (layout 9) makes it a few rows' work however large the record is.

#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "core/limits/bench_verification.h"

namespace clocktest {

struct PastChecks {
    bool ok = false;
    std::string error;  // English, why the record could not be read; empty when ok
    // Index channel − 1: the last check (passed or not) and the last passing one.
    std::array<std::optional<CheckResult>, BenchVerifier::kChannels> last;
    std::array<std::optional<WallTime>, BenchVerifier::kChannels> lastPass;
};

// A missing record, or one from before the readings carried their checks (layout 7), has
// none: ok, nothing found. The allowed bias and whether the reference is past its due date
// are worked out again with registry (the record keeps the bias and the verdict); a check
// of a reference no longer registered keeps its verdict.
PastChecks readPastChecks(const std::filesystem::path& database, const ReferenceRegistry& registry);

// Hands every channel's past to the verifier (BenchVerifier::restore keeps a check made
// since the read began).
void restorePastChecks(BenchVerifier& verifier, const PastChecks& past);

}  // namespace clocktest
