#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "acquisition/frame_assembler.h"

namespace clocktest {

enum class MeasureMode { Ppm, SecondsPerDay, SecondsPerMonth };

// Checked states of the three mode radios, PPM / S/D / S/M. The mode lives only here:
// it is read from the radios whenever it is needed.
struct RadioStates {
    bool ppm = false;
    bool secondsPerDay = false;
    bool secondsPerMonth = false;

    friend bool operator==(const RadioStates&, const RadioStates&) = default;
};

// The first checked radio, in the order PPM, S/D, S/M, decides; none checked, no mode.
std::optional<MeasureMode> currentMode(const RadioStates& radios);

// The radio's caption, which is also what the limit files store: "PPM", "S/D", "S/M".
std::string_view modeCaption(MeasureMode mode);
// The unit written beside every value: "PPM" for PPM, "S" for both seconds modes.
std::string_view modeUnit(MeasureMode mode);

struct Reading {
    std::uint8_t channel = 0;
    std::string sign;       // "+" or "-"
    std::string magnitude;  // never signed, e.g. "12", "86.4"

    friend bool operator==(const Reading&, const Reading&) = default;
};

// The deviation in tenths of a part per million for a raw count (0 to 39999).
int tenthsOfPpm(std::uint16_t count);
// The unsigned magnitude text of a count in a mode. Seconds per day always carry one
// decimal digit ("0.0", "86.0", "86.4") so the digits keep their place on the display.
std::string magnitudeText(std::uint16_t count, MeasureMode mode);

// Turns aligned frames into readings in the current unit.
class ReadingDecoder {
public:
    using ModeQuery = std::function<RadioStates()>;
    using ReadingConsumer = std::function<void(const Reading&)>;

    void setModeQuery(ModeQuery query) { modeQuery_ = std::move(query); }
    void setReadingConsumer(ReadingConsumer consumer) { consumer_ = std::move(consumer); }

    void decode(const Frame& frame);

    // Magnitude of the most recently decoded frame, whatever its channel; the verdict
    // judges this, not the signed value box.
    const std::string& lastValueText() const { return lastValueText_; }

    static constexpr std::uint8_t kFirstChannel = 1;
    static constexpr std::uint8_t kLastChannel = 5;

private:
    ModeQuery modeQuery_;
    ReadingConsumer consumer_;
    std::string lastValueText_;
};

}  // namespace clocktest
