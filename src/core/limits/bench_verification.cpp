// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/limits/bench_verification.h"
#include "core/text/number_text.h"

#include <cmath>
#include <cstdio>

#include "core/display/channel_stats.h"
#include "core/text/words.h"

namespace clocktest {

namespace {

// Indexed by the numeric value of BenchFlag, so the order here must match the enum's;
// benchFlagFromText searches the same table for the way back.
constexpr std::string_view kFlagTexts[] = {"", "check_pass", "check_fail", "after_failed_check", "check_overdue"};

}  // namespace

std::string_view benchFlagText(BenchFlag flag) { return kFlagTexts[static_cast<int>(flag)]; }

std::optional<BenchFlag> benchFlagFromText(std::string_view text) {
    for (int i = 0; i < 5; ++i)
        if (kFlagTexts[i] == text) return static_cast<BenchFlag>(i);
    // An unknown word gives nullopt, which a caller can tell from BenchFlag::None.
    return std::nullopt;
}

BenchVerifier::Outcome BenchVerifier::reading(int channel, std::string_view serial, MeasureMode mode,
                                              std::string_view limitText, double value, WallTime time) {
    Outcome out;
    // Nothing is stored on this path, and the caller gets BenchFlag::None without a check.
    if (!inUse() || channel < 1 || channel > kChannels) return out;
    Channel& ch = channels_[static_cast<std::size_t>(channel - 1)];
    if (const ReferenceClock* ref = serial.empty() ? nullptr : registry_.find(serial)) {
        CheckResult c;
        c.time = time;
        c.reference = ref->serial;
        c.mode = mode;
        // With a reference known to deviate by +0.20, a reading of +1.12 has a bias of +0.92.
        c.bias = value - ref->deviationIn(mode);
        c.allowed = allowedBias(registry_.rules, limitText);
        c.referenceOverdue = ref->overdue(time.utcMs, time.utcOffsetMin);
        // Without the test for a positive allowance, a bias of exactly 0 would pass under a limit
        // that gives no band.
        c.pass = c.allowed > 0.0 && std::abs(c.bias) <= c.allowed && !c.referenceOverdue;
        if (c.pass) ch.lastPass = time;
        out.flag = c.pass ? BenchFlag::CheckPass : BenchFlag::CheckFail;
        // The channel takes its copy before the result is moved into out; the other way round it
        // would keep a moved-from one.
        ch.last = c;
        out.check = std::move(c);
        return out;
    }
    // A product reading only looks at the channel's state, at the reading's own time, and never
    // changes it.
    switch (status(channel, time.utcMs).state) {
    case ChannelCheckState::Failed: out.flag = BenchFlag::AfterFailedCheck; break;
    case ChannelCheckState::Overdue: out.flag = BenchFlag::CheckOverdue; break;
    default: break;
    }
    return out;
}

double allowedBias(const BenchRules& rules, std::string_view limitText) {
    // The limit as the verdict takes it: the float of the text.
    const double limit = static_cast<double>(textToFloat(limitText));
    // At 10 percent a limit of 2 allows 10 / 100 * 2 * 2 = 0.4. A zero, negative or infinite limit
    // gives 0, which fails the check.
    return std::isfinite(limit) && limit > 0.0 ? rules.allowedBiasPercent / 100.0 * 2.0 * limit : 0.0;
}

void BenchVerifier::restore(int channel, std::optional<CheckResult> last, std::optional<WallTime> lastPass) {
    if (channel < 1 || channel > kChannels) return;
    Channel& ch = channels_[static_cast<std::size_t>(channel - 1)];
    // Last check and last pass are compared separately, and on equal times the one already held
    // stays.
    if (last && (!ch.last || ch.last->time.utcMs < last->time.utcMs)) ch.last = std::move(last);
    if (lastPass && (!ch.lastPass || ch.lastPass->utcMs < lastPass->utcMs)) ch.lastPass = lastPass;
}

ChannelCheckStatus BenchVerifier::status(int channel, std::int64_t nowUtcMs) const {
    ChannelCheckStatus s;
    if (!inUse() || channel < 1 || channel > kChannels) return s;
    const Channel& ch = channels_[static_cast<std::size_t>(channel - 1)];
    s.last = ch.last;
    s.lastPass = ch.lastPass;
    const auto intervalMs = static_cast<std::int64_t>(registry_.rules.checkEveryHours * 3600000.0);
    // Failure is tested first: a pass at 09:00 followed by a failed check at 10:00 gives Failed,
    // although the pass is still within the interval.
    if (ch.last && !ch.last->pass) s.state = ChannelCheckState::Failed;
    else if (ch.lastPass && nowUtcMs - ch.lastPass->utcMs <= intervalMs) s.state = ChannelCheckState::Verified;
    else s.state = ChannelCheckState::Overdue;
    return s;
}

std::string checkStatusText(const ChannelCheckStatus& s) {
    std::string text;
    switch (s.state) {
    case ChannelCheckState::NotInUse:
        return {};
    case ChannelCheckState::Verified: {
        // Read without a test: status() sets Verified only when lastPass holds a value.
        const LocalTime t = s.lastPass->local();
        char hhmm[8];
        std::snprintf(hhmm, sizeof hhmm, "%02d:%02d", t.hour, t.minute);
        text = translate("BenchCheck", "已校验 %1");
        // A translation must keep the placeholder, as replace throws std::out_of_range when find
        // returns npos.
        text.replace(text.find("%1"), 2, hhmm);
        break;
    }
    case ChannelCheckState::Failed:
        // With no band there is no allowed bias worth showing, so the shorter text is used.
        if (s.last && s.last->allowed > 0.0) {
            text = translate("BenchCheck", "校验未通过（偏差 %1，允许 ±%2）");
            const int d = s.last->mode == MeasureMode::SecondsPerDay ? 3 : 2;
            text.replace(text.find("%1"), 2, (s.last->bias >= 0 ? "+" : "") + fixedText(s.last->bias, d));
            text.replace(text.find("%2"), 2, fixedText(s.last->allowed, d));
        } else {
            text = translate("BenchCheck", "校验未通过");
        }
        break;
    case ChannelCheckState::Overdue:
        text = translate("BenchCheck", "校验过期");
        break;
    }
    // An overdue reference fails a check however small its bias, so this ending explains a failure
    // whose numbers look good.
    if (s.last && s.last->referenceOverdue) text += translate("BenchCheck", "；参考钟已过校准期");
    return text;
}

}  // namespace clocktest
