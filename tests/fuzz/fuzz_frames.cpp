// SPDX-License-Identifier: GPL-3.0-or-later
// The serial byte stream into the frame assembler and the reading decoder.
//
// The input is the byte stream as it comes off the line; it is cut into chunks a few
// milliseconds apart (lengths and gaps drawn from a generator seeded by the input, so a
// crash reproduces), and fed as the program feeds it: before each chunk the owner's
// timer has polled at every deadline that came due. Every frame handed on must be six
// consecutive input bytes beginning DB A9, and the frames must be exactly those a
// straightforward scan of the whole stream under the same rules finds: a candidate is
// handed on only when the start of a next frame follows it or the line falls quiet, and
// dropped when it was cut short or stretched. Every reading must be the decoding of such
// a frame in the mode the radios showed.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <algorithm>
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

bool channelByte(std::uint8_t b) { return b >= 1 && b <= 5; }

// The rules applied to the whole stream at once. quietAfter[i]: the line fell quiet
// between byte i and the next (always after the last). at[i]: byte i's chunk time.
std::vector<std::size_t> expectedStarts(const std::uint8_t* d, std::size_t size, const std::vector<bool>& quietAfter,
                                        const std::vector<std::int64_t>& at) {
    std::vector<std::size_t> starts;
    std::size_t p = 0;
    while (p < size) {
        if (d[p] != Frame::kSync1 || quietAfter[p] || d[p + 1] != Frame::kSync2) {
            ++p;
            continue;
        }
        // A quiet line before the sixth byte drops everything up to it.
        std::size_t q = p;
        while (q < p + 5 && !quietAfter[q]) ++q;
        if (q < p + 5) {
            p = q + 1;
            continue;
        }
        // The bytes that follow the candidate before the line falls quiet, up to three.
        std::vector<std::uint8_t> f;
        bool quiet = quietAfter[p + 5];
        for (std::size_t k = p + 6; !quiet && f.size() < 3; ++k) {
            f.push_back(d[k]);
            quiet = quietAfter[k];
        }
        const bool endsInDb = d[p + 5] == Frame::kSync1;
        bool confirm = false;
        if (f.empty()) {
            confirm = true;
        } else if (f[0] == Frame::kSync1 && f.size() >= 2) {
            if (f[1] == Frame::kSync2)
                confirm = !(endsInDb && at[p + 5] - at[p + 4] > FrameAssembler::kSplitGapMs);
            else if (channelByte(f[1]))
                confirm = true;
            else if (f[1] == Frame::kSync1 && f.size() == 3)
                confirm = f[2] == Frame::kSync2 || channelByte(f[2]);
        } else if (f[0] == Frame::kSync2 && !endsInDb && f.size() >= 2) {
            confirm = channelByte(f[1]) || (f[1] == Frame::kSync2 && f.size() == 3 && channelByte(f[2]));
        }
        if (confirm) {
            starts.push_back(p);
            p += Frame::kSize;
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
        // Every byte before a frame is in an earlier frame or was dropped.
        const std::size_t start = assembler.bytesDropped() + Frame::kSize * (assembler.framesFound() - 1);
        if (start + Frame::kSize > size) fail("frame beyond the input", start);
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

    // Chunks of 1 to 8 bytes, 0 to 40 ms apart, from a generator seeded by the input.
    std::uint64_t seed = 1469598103934665603ull;
    for (std::size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 1099511628211ull;
    const auto draw = [&seed](std::uint64_t n) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed % n;
    };
    static constexpr std::int64_t kGaps[] = {0, 1, 3, 16, FrameAssembler::kQuietMs, 40};
    std::vector<std::int64_t> at(size);
    std::vector<bool> quietAfter(size, true);
    std::int64_t now = 0;
    const auto pollUntil = [&](std::int64_t t) {
        while (const auto d = assembler.deadlineMs()) {
            if (*d > t) break;
            assembler.poll(*d);
        }
    };
    while (position < size) {
        const std::size_t n = std::min<std::size_t>(size - position, 1 + draw(8));
        pollUntil(now);
        for (std::size_t i = 0; i < n; ++i) at[position + i] = now;
        if (position > 0) quietAfter[position - 1] = now - at[position - 1] >= FrameAssembler::kQuietMs;
        for (std::size_t i = 0; i + 1 < n; ++i) quietAfter[position + i] = false;
        // The frame callback works out where a frame starts from the byte counters.
        const std::size_t end = position + n;
        assembler.acceptBytes(data + position, n, now);
        position = end;
        if (assembler.pendingBytes() > Frame::kSize + 2) fail("more than eight bytes pending", position);
        now += kGaps[draw(6)];
    }
    pollUntil(std::numeric_limits<std::int64_t>::max());
    if (assembler.pendingBytes() != 0) fail("bytes held after the line fell quiet", size);

    if (starts != expectedStarts(data, size, quietAfter, at)) fail("frames differ from a scan under the rules", size);
    if (assembler.framesFound() != starts.size()) fail("framesFound disagrees with the frames handed on", size);

    // Every byte is in a frame or counted as dropped: none vanishes and none is counted
    // twice.
    std::uint64_t uncounted = 0;
    for (std::size_t i = 0; i < size; ++i) uncounted += covered[i] ? 0 : 1;
    if (assembler.bytesDropped() != uncounted) fail("bytesDropped does not match the bytes outside frames", size);
    return 0;
}
