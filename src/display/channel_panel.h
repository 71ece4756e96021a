#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "acquisition/reading_decoder.h"
#include "display/timer.h"
#include "display/verdict.h"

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

// What every verdict reads besides its own channel: the magnitude of the last decoded
// frame (whatever its channel), the limit and the wall clock.
struct VerdictInputs {
    const std::string* lastValueText = nullptr;
    const LimitText* limit = nullptr;
    const WallClock* clock = nullptr;
};

// A judged reading, for whoever keeps statistics or plots beside the log.
struct JudgedReading {
    int channel = 0;
    const Reading* reading = nullptr;
    float magnitude = 0.0f;
    Verdict verdict = Verdict::Pass;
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

    ChannelPanel(int channel, Timer& flash, Timer& hold, ChannelView& view, VerdictInputs inputs);
    ChannelPanel(const ChannelPanel&) = delete;
    ChannelPanel& operator=(const ChannelPanel&) = delete;

    void showReading(const Reading& reading);
    void setUnitText(std::string_view unit) { unitText_ = unit; }
    void setJudgedListener(std::function<void(const JudgedReading&)> listener) {
        judgedListener_ = std::move(listener);
    }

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
    void judge(const Reading& reading);

    int channel_;
    Timer& flash_;
    Timer& hold_;
    ChannelView& view_;
    VerdictInputs inputs_;
    std::function<void(const JudgedReading&)> judgedListener_;

    std::string valueText_;
    std::string unitText_ = "S";
    std::optional<ColourValue> indicator_;
    Verdict verdict_ = Verdict::Pass;
};

}  // namespace clocktest
