#include "acquisition/reading_decoder.h"

#include <charconv>

namespace clocktest {

namespace {

// One part per million of a day is 0.0864 s, of a 30-day month 2.592 s.
constexpr double kSecondsPerDayPerPpm = 0.0864;
constexpr double kSecondsPerMonthPerPpm = 2.592;

std::string decimal(long long value) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}

// The product is rounded to single precision before the fraction is dropped, so that
// e.g. 625 tenths make exactly 54 (5.4 s/day) and not 53.999... in double precision.
long long scaledToSingle(int tenths, double factor) {
    const float r = static_cast<float>(tenths * factor);
    return static_cast<long long>(r);
}

}  // namespace

std::optional<MeasureMode> currentMode(const RadioStates& radios) {
    if (radios.ppm) return MeasureMode::Ppm;
    if (radios.secondsPerDay) return MeasureMode::SecondsPerDay;
    if (radios.secondsPerMonth) return MeasureMode::SecondsPerMonth;
    return std::nullopt;
}

std::string_view modeCaption(MeasureMode mode) {
    switch (mode) {
    case MeasureMode::Ppm: return "PPM";
    case MeasureMode::SecondsPerDay: return "S/D";
    case MeasureMode::SecondsPerMonth: return "S/M";
    }
    return {};
}

std::string_view modeUnit(MeasureMode mode) {
    return mode == MeasureMode::Ppm ? "PPM" : "S";
}

int tenthsOfPpm(std::uint16_t count) {
    const double c = (count >> 8) * 256.0 + (count & 0xFF);
    // Multiply first, then divide: 625/1024 tenths of a ppm per count.
    return static_cast<int>(c * 625.0 / 1024.0);
}

std::string magnitudeText(std::uint16_t count, MeasureMode mode) {
    const int tenths = tenthsOfPpm(count);
    switch (mode) {
    case MeasureMode::Ppm:
        return decimal(static_cast<long long>(tenths / 10.0));
    case MeasureMode::SecondsPerDay: {
        // k is in tenths of a second; write k / 10 with exactly one decimal digit.
        const long long k = scaledToSingle(tenths, kSecondsPerDayPerPpm);
        std::string text = decimal(k / 10);
        text += '.';
        text += static_cast<char>('0' + k % 10);
        return text;
    }
    case MeasureMode::SecondsPerMonth: {
        const long long k = scaledToSingle(tenths, kSecondsPerMonthPerPpm);
        return decimal(static_cast<long long>(k / 10.0));
    }
    }
    return {};
}

void ReadingDecoder::decode(const Frame& frame) {
    if (!modeQuery_) return;
    const auto mode = currentMode(modeQuery_());
    if (!mode) return;

    lastValueText_ = magnitudeText(frame.count(), *mode);

    const std::uint8_t channel = frame.channel();
    if (channel < kFirstChannel || channel > kLastChannel || !consumer_) return;
    consumer_(Reading{channel, frame.signFlag() == 1 ? "+" : "-", lastValueText_});
}

}  // namespace clocktest
