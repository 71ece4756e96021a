// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/acquisition/measure_mode.h"
#include "core/acquisition/reading_decoder.h"
#include "core/display/timer.h"
#include "core/display/verdict.h"
#include "core/limits/bench_verification.h"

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

// A judged reading as every listener sees it. The views point into the panel and the
// pipeline: valid during the call that hands it over, not after.
struct JudgedReading {
    int channel = 0;
    const Reading* reading = nullptr;
    MeasureMode mode = MeasureMode::SecondsPerDay;
    std::string_view text;  // the signed value as shown, e.g. "+0.5"
    float magnitude = 0.0f;
    double value = 0.0;  // the signed value in the unit shown
    std::string_view limitText;
    Verdict verdict = Verdict::Pass;
    WallTime time;
    std::string_view unitSerial;  // the serial of the channel's unit; empty for none
    // The bench's verification of the reading (BenchVerifier), when one is set.
    BenchFlag benchFlag = BenchFlag::None;
    std::optional<double> checkBias = std::nullopt;
    // Its bytes waited in a backlog while the program could not read (ReadingPipeline):
    // `time` is when it was taken, later than when the unit sent it.
    bool backlog = false;
};

// One channel column: shows a reading with the indicator's blue/white/black timing,
// judges it against the limit and writes the log line.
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

    // Shows the reading, judges its magnitude (never its sign) against the limit and logs
    // it with the local time of `time`. The result's views stay valid until the next call.
    JudgedReading showReading(const Reading& reading, const LimitText& limit, const WallTime& time);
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
    Timer& flash_;
    Timer& hold_;
    ChannelView& view_;

    std::string valueText_;
    std::string unitText_ = "S";
    std::optional<ColourValue> indicator_;
    Verdict verdict_ = Verdict::Pass;
};

}  // namespace clocktest
