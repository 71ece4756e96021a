// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/display/channel_panel.h"

namespace clocktest {

ChannelPanel::ChannelPanel(int channel, Timer& flash, Timer& hold, ChannelView& view)
    : channel_(channel), flash_(flash), hold_(hold), view_(view) {
    flash_.setHandler([this] { flashTick(); });
    hold_.setHandler([this] { holdTick(); });
}

void ChannelPanel::setIndicator(ColourValue colour) {
    indicator_ = colour;
    view_.setIndicatorColour(colour);
}

JudgedReading ChannelPanel::showReading(const Reading& reading, const LimitText& limit, const WallTime& time) {
    setIndicator(colours::kBlue);
    flash_.setPeriod(kFlashDelayMs);
    hold_.setPeriod(kHoldDelayAtReadingMs);
    valueText_ = reading.sign;
    valueText_ += reading.magnitude;
    view_.setValueText(valueText_);

    // A deviation of -150 fails a limit of 100 exactly as +150 does.
    const float magnitude = textToFloat(reading.magnitude);
    verdict_ = judgeMagnitude(magnitude, limit.value());
    view_.setVerdict(verdictColour(verdict_, channel_), verdictLabel(verdict_));
    view_.appendLogLine(logLine(time.local(), verdict_, valueText_, unitText_));

    JudgedReading judged;
    judged.channel = channel_;
    judged.reading = &reading;
    judged.text = valueText_;
    judged.magnitude = magnitude;
    judged.value = reading.sign == "-" ? -static_cast<double>(magnitude) : magnitude;
    judged.limitText = limit.text();
    judged.verdict = verdict_;
    judged.time = time;
    return judged;
}

void ChannelPanel::flashTick() {
    flash_.setPeriod(kFlashParkedMs);
    setIndicator(colours::kWhite);
    hold_.setPeriod(kHoldDelayAfterFlashMs);
}

void ChannelPanel::holdTick() {
    valueText_ = kBlankValue;
    view_.setValueText(valueText_);
    setIndicator(colours::kBlack);
    hold_.setPeriod(0);
    flash_.setPeriod(0);
}

}  // namespace clocktest
