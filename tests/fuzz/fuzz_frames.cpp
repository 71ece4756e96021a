// SPDX-License-Identifier: GPL-3.0-or-later
// The serial byte stream into the frame assembler and the reading decoder.
//
// The input is the byte stream as it comes off the line. Every frame handed on must be
// six consecutive input bytes beginning DB A9, and the frames must be exactly those a
// plain left-to-right scan finds (a frame may share only its last byte, a DB, with the
// next one): that is what "a bad byte costs only the frame it lands in" means. Every
// reading must be the decoding of such a frame in the mode the radios showed.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/acquisition/frame_assembler.h"
#include "core/acquisition/reading_decoder.h"

using namespace clocktest;

namespace {

[[noreturn]] void fail(const char* what, std::size_t position) {
    std::fprintf(stderr, "invariant broken: %s (input byte %zu)\n", what, position);
    std::abort();
}

// Start positions of the frames a naive scan finds.
std::vector<std::size_t> expectedStarts(const std::uint8_t* data, std::size_t size) {
    std::vector<std::size_t> starts;
    std::size_t p = 0;
    while (p + Frame::kSize <= size) {
        if (data[p] == Frame::kSync1 && data[p + 1] == Frame::kSync2) {
            starts.push_back(p);
            p += Frame::kSize - 1;  // the last byte may begin the next frame
        } else {
            ++p;
        }
    }
    return starts;
}

bool allDigits(const std::string& s) {
    if (s.empty()) return false;
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The magnitude text must read as the count's deviation in the mode's unit, truncated
// towards zero: PPM and S/M whole numbers, S/D with exactly one decimal digit.
void checkMagnitude(const std::string& text, std::uint16_t count, MeasureMode mode, std::size_t position) {
    const double tenths = std::floor(count * 625.0 / 1024.0);  // 0.1 ppm
    double exact = 0.0;  // in the unit of the text's last digit
    std::string digits = text;
    switch (mode) {
    case MeasureMode::Ppm: exact = tenths / 10.0; break;
    case MeasureMode::SecondsPerDay:
        // 1 ppm is 0.0864 s a day; the text is in seconds with one decimal.
        if (text.size() < 3 || text[text.size() - 2] != '.') fail("S/D text without one decimal digit", position);
        digits.erase(text.size() - 2, 1);
        exact = tenths * 0.0864;  // tenths of a second
        break;
    case MeasureMode::SecondsPerMonth: exact = tenths * 0.2592; break;  // 2.592 s per ppm
    }
    if (!allDigits(digits)) fail("magnitude is not unsigned decimal digits", position);
    const double shown = std::stod(digits);
    // Truncation may lose up to one unit of the last digit; single-precision rounding of
    // the product may gain a hair.
    if (shown > exact + 1e-3 || shown < exact - 1.0 - 1e-3) fail("magnitude does not match the count", position);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FrameAssembler assembler;
    ReadingDecoder decoder;

    std::size_t position = 0;  // index of the byte being accepted
    std::size_t modeQueries = 0;
    RadioStates radios;
    std::vector<std::size_t> starts;
    std::vector<bool> covered(size, false);

    // The radios change from frame to frame, all eight combinations in turn; the window
    // pushes the mode they show into the decoder whenever they change.
    const auto nextRadios = [&] {
        const std::size_t bits = modeQueries++ % 8;
        radios = {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
        decoder.setMode(currentMode(radios));
    };

    std::size_t readings = 0;
    std::size_t lastFrameStart = 0;
    bool frameDecoded = false;
    const auto checkReading = [&](const Reading& r) {
        ++readings;
        if (!frameDecoded) fail("reading without a frame", position);
        const std::uint8_t* f = data + lastFrameStart;
        if (r.channel != f[2] || r.channel < 1 || r.channel > 5) fail("reading for the wrong channel", position);
        if (r.sign != (f[3] == 1 ? "+" : "-")) fail("wrong sign", position);
        const auto mode = currentMode(radios);
        if (!mode) fail("reading with no mode checked", position);
        checkMagnitude(r.magnitude, static_cast<std::uint16_t>(f[4] << 8 | f[5]), *mode, position);
        if (r.signByte != f[3] || r.count != static_cast<std::uint16_t>(f[4] << 8 | f[5]))
            fail("raw fields differ from the frame", position);
    };

    assembler.setSink([&](const Frame& frame) {
        if (position + 1 < Frame::kSize) fail("frame before six bytes arrived", position);
        const std::size_t start = position + 1 - Frame::kSize;
        for (std::size_t i = 0; i < Frame::kSize; ++i) {
            if (frame.bytes[i] != data[start + i]) fail("frame is not the last six input bytes", position);
            covered[start + i] = true;
        }
        if (frame.bytes[0] != Frame::kSync1 || frame.bytes[1] != Frame::kSync2) fail("frame without DB A9", position);
        starts.push_back(start);
        lastFrameStart = start;
        frameDecoded = true;
        const std::size_t before = readings;
        nextRadios();
        if (const Reading* r = decoder.decode(frame)) checkReading(*r);
        const bool expectReading = frame.channel() >= 1 && frame.channel() <= 5 && currentMode(radios).has_value();
        if ((readings - before) != (expectReading ? 1u : 0u)) fail("frame gave the wrong number of readings", position);
        frameDecoded = false;
    });

    for (; position < size; ++position) {
        assembler.acceptByte(data[position]);
        if (assembler.pendingBytes() >= Frame::kSize) fail("more than five bytes pending", position);
    }

    if (starts != expectedStarts(data, size)) fail("frames differ from a plain scan of the input", size);
    if (assembler.framesFound() != starts.size()) fail("framesFound disagrees with the frames handed on", size);

    // Every byte is in a frame, still pending, or counted as dropped: none vanishes and
    // none is counted twice.
    const std::size_t pendingFrom = size - assembler.pendingBytes();
    std::uint64_t uncounted = 0;
    for (std::size_t i = 0; i < pendingFrom; ++i) uncounted += covered[i] ? 0 : 1;
    if (assembler.bytesDropped() != uncounted) fail("bytesDropped does not match the bytes outside frames", size);
    return 0;
}
