// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Bench verification: is each channel still reading true? A reading of a registered
// reference clock (reference_registry.h) is a check of its channel: its bias, measured −
// reference at full resolution, must stay within the allowed bias, a set percentage of the
// tolerance width (2 × the limit in force; 10 % unless the registry says otherwise). A
// check against a reference past its calibration due date, or under a limit that gives no
// band, verifies nothing and counts as failed.
//
// A channel is then
//   verified   its last check passed, and no longer ago than the check interval (24 h),
//   failed     its last check failed (until a later one passes),
//   overdue    it has no passing check within the interval (or never had one).
// Readings of product units on a channel that is failed or overdue are flagged. With no
// reference registered, verification is not in use: nothing is flagged and nothing is
// overdue, so a bench that does not check loses nothing.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/acquisition/measure_mode.h"
#include "core/time/wall_clock.h"
#include "core/limits/reference_registry.h"

namespace clocktest {

// What a reading is for the bench's verification; kept with it in the record.
enum class BenchFlag {
    None,              // a product reading on a verified channel, or verification not in use
    CheckPass,         // a reference reading within the allowed bias
    CheckFail,         // a reference reading outside it (or not judgeable)
    AfterFailedCheck,  // a product reading on a channel whose last check failed
    CheckOverdue,      // a product reading on a channel without a recent passing check
};
// "", "check_pass", "check_fail", "after_failed_check", "check_overdue": the record's words.
std::string_view benchFlagText(BenchFlag flag);
std::optional<BenchFlag> benchFlagFromText(std::string_view text);
// A reference reading: a check, never a product unit's reading.
inline bool isCheck(BenchFlag flag) { return flag == BenchFlag::CheckPass || flag == BenchFlag::CheckFail; }

struct CheckResult {
    WallTime time;
    std::string reference;
    MeasureMode mode = MeasureMode::Ppm;
    double bias = 0.0;     // measured − reference, in mode's unit
    double allowed = 0.0;  // the largest |bias| that passes; 0 when the limit gives no band
    bool referenceOverdue = false;
    bool pass = false;
};

enum class ChannelCheckState { NotInUse, Verified, Failed, Overdue };

struct ChannelCheckStatus {
    ChannelCheckState state = ChannelCheckState::NotInUse;
    std::optional<WallTime> lastPass;
    std::optional<CheckResult> last;  // the last check, passed or not
};

class BenchVerifier {
public:
    static constexpr int kChannels = 5;

    void setRegistry(ReferenceRegistry registry) { registry_ = std::move(registry); }
    const ReferenceRegistry& registry() const { return registry_; }
    bool inUse() const { return !registry_.references.empty(); }

    struct Outcome {
        BenchFlag flag = BenchFlag::None;
        std::optional<CheckResult> check;  // when the reading was a check
    };
    // A judged reading of channel (1 … 5): value at full resolution, in mode's unit.
    Outcome reading(int channel, std::string_view serial, MeasureMode mode, std::string_view limitText, double value,
                    WallTime time);

    // Takes up a channel's past from the record at start: its last check and last pass.
    // The record is read while readings go on: of each, the later one is kept, so a check
    // made since the read began is not undone by it.
    void restore(int channel, std::optional<CheckResult> last, std::optional<WallTime> lastPass);

    ChannelCheckStatus status(int channel, std::int64_t nowUtcMs) const;

private:
    struct Channel {
        std::optional<CheckResult> last;
        std::optional<WallTime> lastPass;
    };
    ReferenceRegistry registry_;
    std::array<Channel, kChannels> channels_{};
};

// The largest |bias| a check under limitText passes with: allowedBiasPercent of the
// tolerance width, 2 × the limit as the verdict reads it; 0 when the limit gives no band.
double allowedBias(const BenchRules& rules, std::string_view limitText);

// The channel's status in plain Chinese for the window: "已校验 14:05", "校验未通过（偏差
// +0.92，允许 ±0.40）", "校验过期", with "参考钟已过校准期" when the last check's reference was
// past its due date.
std::string checkStatusText(const ChannelCheckStatus& status);

}  // namespace clocktest
