// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/display/channel_stats.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "core/text/words.h"

namespace clocktest {

namespace {

constexpr std::string_view kNone = "—";

// The largest 64-bit count has 20 digits, so the buffer always suffices.
std::string countText(std::uint64_t n) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, n);
    return std::string(buf, res.ptr);
}

// Decimal digits of a reading as the channel columns show it.
int readingDecimals(MeasureMode mode) { return mode == MeasureMode::SecondsPerDay ? 1 : 0; }

std::string withUnit(std::string_view caption, MeasureMode mode) {
    std::string text(caption);
    text += " (";
    text += modeUnit(mode);
    text += ')';
    return text;
}

}  // namespace

std::string fixedText(double value, int decimals) {
    char buf[400];  // the largest double has 309 whole digits
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    std::string text(buf, res.ptr);
    // Text made only of '-', '0' and '.' has rounded to zero: -0.04 with one decimal gives "-0.0"
    // and becomes "0.0", while "-0.1" keeps its sign.
    if (text.starts_with('-') && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
    return text;
}

void ChannelStats::add(double value, Verdict verdict) {
    // Counted first, because the mean's divisor below includes the new reading.
    ++count_;
    if (verdict == Verdict::Fail) ++fails_;
    const double delta = value - mean_;
    mean_ += delta / static_cast<double>(count_);
    // One factor is the distance from the old mean, the other from the new one. After 10, adding
    // 12 gives delta 2 and mean 11, so the sum grows by 2 * 1 = 2.
    squaredDeviations_ += delta * (value - mean_);
    // The extremes start at 0, which is no reading; without this case a run of positive values
    // would keep 0 as its minimum.
    if (count_ == 1) {
        min_ = max_ = value;
    } else {
        min_ = std::min(min_, value);
        max_ = std::max(max_, value);
    }
}

void ChannelStats::merge(const ChannelStats& other) {
    // Returning here keeps an empty side's placeholder zeros out of the extremes and avoids 0 / 0
    // when both are empty.
    if (other.count_ == 0) return;
    if (count_ == 0) {
        *this = other;
        return;
    }
    const double n = static_cast<double>(count_ + other.count_);
    const double delta = other.mean_ - mean_;
    mean_ += delta * static_cast<double>(other.count_) / n;
    // Merging {20} into {10, 12}: delta is 20 - 11 = 9, the mean becomes 11 + 9 * 1 / 3 = 14, and
    // the sum 2 + 0 + 81 * 2 * 1 / 3 = 56.
    squaredDeviations_ += other.squaredDeviations_ +
                          delta * delta * static_cast<double>(count_) * static_cast<double>(other.count_) / n;
    min_ = std::min(min_, other.min_);
    max_ = std::max(max_, other.max_);
    // The counts change last, since the formulas above need both sides' counts from before the
    // merge.
    count_ += other.count_;
    fails_ += other.fails_;
}

std::optional<double> ChannelStats::standardDeviation() const {
    if (count_ < 2) return std::nullopt;
    return std::sqrt(squaredDeviations_ / static_cast<double>(count_ - 1));
}

StatsRow statsHeaders(MeasureMode mode) {
    return {translate("ChannelStats", "读数"), "PASS", "FAIL", withUnit(translate("ChannelStats", "均值"), mode),
            withUnit(translate("ChannelStats", "标准差"), mode), withUnit(translate("ChannelStats", "最小"), mode),
            withUnit(translate("ChannelStats", "最大"), mode)};
}

StatsRow statsCells(const ChannelStats& stats, MeasureMode mode) {
    const int decimals = readingDecimals(mode);
    // The value cells start as dashes and are overwritten only when known; after a single reading
    // just the deviation stays a dash.
    StatsRow row{countText(stats.count()), countText(stats.passCount()), countText(stats.failCount()),
                 std::string(kNone), std::string(kNone), std::string(kNone), std::string(kNone)};
    if (stats.count() == 0) return row;
    row[3] = fixedText(stats.mean(), decimals + 1);
    if (const auto sd = stats.standardDeviation()) row[4] = fixedText(*sd, decimals + 1);
    row[5] = fixedText(stats.min(), decimals);
    row[6] = fixedText(stats.max(), decimals);
    return row;
}

}  // namespace clocktest
