// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/display/channel_panel.h"

#include "core/text/log_line.h"

namespace clocktest {

// The ticks run the fade: blue for 660 ms, white for another 1800 ms, then black with the value
// blanked.
ChannelPanel::ChannelPanel(int channel, Timer& flash, Timer& hold, ChannelView& view)
    : channel_(channel), view_(view), flash_(flash, [this] { flashTick(); }), hold_(hold, [this] { holdTick(); }) {}

void ChannelPanel::setIndicator(ColourValue colour) {
    indicator_ = colour;
    view_.setIndicatorColour(colour);
}

void ChannelPanel::show(const JudgedReading& judged) {
    setIndicator(colours::kBlue);
    flash_.setPeriod(kFlashDelayMs);
    hold_.setPeriod(kHoldDelayAtReadingMs);
    valueText_ = judged.text;
    view_.setValueText(valueText_);
    verdict_ = judged.verdict;
    view_.setVerdict(verdictColour(verdict_, channel_), verdictLabel(verdict_));
    view_.appendLogLine(logLine(judged.time.local(), verdict_, valueText_, unitText_));
}

void ChannelPanel::flashTick() {
    // Long parking period, so the flash does not tick again before holdTick() ends the fade.
    flash_.setPeriod(kFlashParkedMs);
    setIndicator(colours::kWhite);
    // Arming the hold here is why startFlash() needs to set only the flash timer.
    hold_.setPeriod(kHoldDelayAfterFlashMs);
}

// The verdict and its bar are left alone, so they outlast the value until the next show().
void ChannelPanel::holdTick() {
    valueText_ = kBlankValue;
    view_.setValueText(valueText_);
    setIndicator(colours::kBlack);
    hold_.setPeriod(0);
    flash_.setPeriod(0);
}

}  // namespace clocktest
