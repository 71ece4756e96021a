// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/display/colours.h"
#include "core/judging/judged_reading.h"
#include "core/time/timer.h"

namespace clocktest {

// Where a channel column shows what its panel decides. The Qt window implements it;
// tests record the calls.
class ChannelView {
public:
    virtual ~ChannelView() = default;
    virtual void setValueText(const std::string& text) = 0;
    virtual void setIndicatorColour(ColourValue colour) = 0;
    virtual void setVerdict(ColourValue barColour, std::string_view label) = 0;
    // Appends at the end of whatever the log box holds, user text included.
    virtual void appendLogLine(const std::string& line) = 0;
};

// One channel column: shows a judged reading (judgeReading) with the indicator's
// blue/white/black timing, its verdict and its log line. It judges nothing itself.
class ChannelPanel {
public:
    static constexpr int kFlashDelayMs = 660;
    static constexpr int kHoldDelayAtReadingMs = 3200;  // always replaced by the flash tick
    static constexpr int kFlashParkedMs = 999999;
    static constexpr int kHoldDelayAfterFlashMs = 1800;
    static constexpr const char* kBlankValue = "  ";

    ChannelPanel(int channel, Timer& flash, Timer& hold, ChannelView& view);
    ChannelPanel(const ChannelPanel&) = delete;
    ChannelPanel& operator=(const ChannelPanel&) = delete;

    // Shows the judged reading's value and verdict and logs it with the local time of its
    // `time`; the indicator turns blue and starts its fade.
    void show(const JudgedReading& judged);
    void setUnitText(std::string_view unit) { unitText_ = unit; }
    // Starts the indicator's fade as if a reading had just been shown, without one.
    void startFlash() { flash_.setPeriod(kFlashDelayMs); }

    int channel() const { return channel_; }
    const std::string& valueText() const { return valueText_; }
    const std::string& unitText() const { return unitText_; }
    // Empty until the program first sets a colour: the bar's default appearance.
    std::optional<ColourValue> indicatorColour() const { return indicator_; }
    Verdict verdict() const { return verdict_; }

private:
    void flashTick();
    void holdTick();
    void setIndicator(ColourValue colour);

    int channel_;
    ChannelView& view_;
    // Last, so they are stopped first when the panel goes: no tick reaches a half-dead panel.
    TimerHandle flash_;
    TimerHandle hold_;

    std::string valueText_;
    std::string unitText_ = "S";
    std::optional<ColourValue> indicator_;
    Verdict verdict_ = Verdict::Pass;
};

}  // namespace clocktest
