/*
 * Shows one channel's readings and times how they fade. A reading turns the indicator blue and is
 * judged at once; 660 ms later the flash tick turns it white, and 1800 ms after that the hold tick
 * blanks the value and stops both timers. A new reading restarts the sequence.
 */
#include "display/channel_panel.h"

namespace clocktest {

ChannelPanel::ChannelPanel(int channel, Timer& flash, Timer& hold, ChannelView& view, VerdictInputs inputs)
    : channel_(channel), flash_(flash), hold_(hold), view_(view), inputs_(inputs) {
    flash_.setHandler([this] { flashTick(); });
    hold_.setHandler([this] { holdTick(); });
}

void ChannelPanel::setIndicator(ColourValue colour) {
    indicator_ = colour;
    view_.setIndicatorColour(colour);
}

void ChannelPanel::showReading(const Reading& reading) {
    setIndicator(colours::kBlue);
    flash_.setPeriod(kFlashDelayMs);
    hold_.setPeriod(kHoldDelayAtReadingMs);
    valueText_ = reading.sign;
    valueText_ += reading.magnitude;
    view_.setValueText(valueText_);
    // Comes last because the log line takes valueText_ as set above.
    judge(reading);
}

void ChannelPanel::flashTick() {
    // The timer repeats: left at 660 ms, it would keep restarting the 1800 ms hold, which would
    // then never run out.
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

void ChannelPanel::judge(const Reading& reading) {
    // The verdict judges the last decoded magnitude, not the signed value box: a
    // deviation of -150 fails a limit of 100 exactly as +150 does.
    const float magnitude = textToFloat(*inputs_.lastValueText);
    verdict_ = judgeMagnitude(magnitude, inputs_.limit->value());
    view_.setVerdict(verdictColour(verdict_, channel_), verdictLabel(verdict_));
    view_.appendLogLine(logLine(inputs_.clock->now(), verdict_, valueText_, unitText_));
    if (judgedListener_) judgedListener_(JudgedReading{channel_, &reading, magnitude, verdict_});
}

}  // namespace clocktest
