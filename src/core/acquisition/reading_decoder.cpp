// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/acquisition/reading_decoder.h"

#include <charconv>

#include "core/acquisition/channels.h"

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

double fullResolutionValue(std::uint8_t signByte, std::uint16_t count, MeasureMode mode) {
    if (count == 0) return 0.0;  // never -0
    // The same 625/1024 tenths of a ppm per count as tenthsOfPpm, before any truncation.
    const double ppm = count * 62.5 / 1024.0;
    const double magnitude = mode == MeasureMode::SecondsPerDay     ? ppm * kSecondsPerDayPerPpm
                             : mode == MeasureMode::SecondsPerMonth ? ppm * kSecondsPerMonthPerPpm
                                                                    : ppm;
    // The decoder shows '+' for a sign byte of 1 and '-' for any other.
    return signByte == 1 ? magnitude : -magnitude;
}

const Reading* ReadingDecoder::decode(const Frame& frame) {
    if (!mode_) return nullptr;
    if (!isChannel(frame.channel())) return nullptr;
    last_.magnitude = magnitudeText(frame.count(), *mode_);
    last_.channel = frame.channel();
    last_.sign.assign(1, frame.signFlag() == 1 ? '+' : '-');
    last_.signByte = frame.signFlag();
    last_.count = frame.count();
    return &last_;
}

}  // namespace clocktest
