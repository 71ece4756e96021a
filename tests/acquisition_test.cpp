// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/acquisition/frame_assembler.h"
#include "core/acquisition/reading_decoder.h"
#include "support/frames.h"

using namespace clocktest;
using Bytes = std::vector<std::uint8_t>;

namespace {

using clocktest::testing::makeFrame;

Bytes concat(const std::vector<Frame>& frames) {
    Bytes out;
    for (const auto& f : frames) out.insert(out.end(), f.bytes.begin(), f.bytes.end());
    return out;
}

std::vector<Frame> assemble(const Bytes& stream) {
    std::vector<Frame> out;
    FrameAssembler assembler([&](const Frame& f) { out.push_back(f); });
    assembler.acceptBytes(stream.begin(), stream.end());
    return out;
}

// Every frame handed on must be six consecutive bytes of the input that begin DB A9.
bool isSliceOf(const Frame& f, const Bytes& stream) {
    if (f.bytes[0] != 0xDB || f.bytes[1] != 0xA9) return false;
    for (std::size_t i = 0; i + 6 <= stream.size(); ++i)
        if (std::equal(f.bytes.begin(), f.bytes.end(), stream.begin() + static_cast<long>(i))) return true;
    return false;
}

// Frames whose payload holds the sync bytes themselves, the hardest case for re-locking.
std::vector<Frame> trickyFrames() {
    return {makeFrame(3, 1, 100),    makeFrame(1, 0, 0xDBA9), makeFrame(2, 1, 0x00DB),
            makeFrame(5, 0xDB, 0xA9DB), makeFrame(4, 1, 0xDBDB), makeFrame(7, 2, 65535),
            makeFrame(0xDB, 0xA9, 1), makeFrame(1, 1, 0xA9A9)};
}

// Frames with sync bytes in their payload, but never the pair DB A9: without a checksum
// a payload that holds the pair is indistinguishable from a frame start once the lock is
// lost, so only these make a fair test of what a damaged byte may cost.
std::vector<Frame> ordinaryFrames() {
    return {makeFrame(3, 1, 100),    makeFrame(1, 0, 0x00DB),  makeFrame(2, 1, 0xA9DB),
            makeFrame(5, 0xDB, 0x1234), makeFrame(4, 1, 0xDBDB), makeFrame(7, 2, 65535),
            makeFrame(1, 1, 0xA9A9),  makeFrame(2, 0, 0xDB00)};
}

}  // namespace

TEST(FrameAssembler, FirstFrameArrivesWithItsSixthByte) {
    std::vector<Frame> out;
    FrameAssembler assembler([&](const Frame& f) { out.push_back(f); });
    const Bytes bytes{0xDB, 0xA9, 0x03, 0x01, 0x00, 0x64};
    for (std::size_t i = 0; i < 5; ++i) assembler.acceptByte(bytes[i]);
    EXPECT_TRUE(out.empty());
    assembler.acceptByte(bytes[5]);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].channel(), 3);
    EXPECT_EQ(out[0].signFlag(), 1);
    EXPECT_EQ(out[0].count(), 100);
}

TEST(FrameAssembler, AlignedStreamGivesEveryFrameInOrderAndDropsNothing) {
    const auto frames = trickyFrames();
    std::vector<Frame> out;
    FrameAssembler assembler([&](const Frame& f) { out.push_back(f); });
    const Bytes stream = concat(frames);
    assembler.acceptBytes(stream.begin(), stream.end());
    EXPECT_EQ(out, frames);
    EXPECT_EQ(assembler.bytesDropped(), 0u);
    EXPECT_EQ(assembler.framesFound(), frames.size());
}

TEST(FrameAssembler, StreamOffsetByOneToFiveBytesLocksOnAtTheFirstWholeFrame) {
    const auto frames = trickyFrames();
    const Bytes whole = concat(frames);
    for (std::size_t offset = 1; offset <= 5; ++offset) {
        SCOPED_TRACE(offset);
        // The port opened in the middle of a frame: its first bytes never arrived.
        const Bytes stream(whole.begin() + static_cast<long>(offset), whole.end());
        const std::vector<Frame> expected(frames.begin() + 1, frames.end());
        EXPECT_EQ(assemble(stream), expected);
    }
}

TEST(FrameAssembler, LostByteCostsOnlyTheFrameItWasIn) {
    const auto frames = ordinaryFrames();
    const Bytes whole = concat(frames);
    for (std::size_t damaged = 0; damaged < frames.size(); ++damaged) {
        for (std::size_t pos = 0; pos < 6; ++pos) {
            SCOPED_TRACE(::testing::Message() << "frame " << damaged << " byte " << pos);
            Bytes stream = whole;
            stream.erase(stream.begin() + static_cast<long>(damaged * 6 + pos));
            const auto out = assemble(stream);

            std::vector<Frame> expected = frames;
            expected.erase(expected.begin() + static_cast<long>(damaged));
            std::vector<Frame> intact;
            for (const auto& f : out)
                if (std::find(expected.begin(), expected.end(), f) != expected.end()) intact.push_back(f);
            EXPECT_EQ(intact, expected);
            // At most one reading is made of the damaged frame's remains.
            EXPECT_LE(out.size(), frames.size());
            for (const auto& f : out) EXPECT_TRUE(isSliceOf(f, stream));
        }
    }
}

TEST(FrameAssembler, ExtraByteCostsOnlyTheFrameItLandsIn) {
    const auto frames = ordinaryFrames();
    const Bytes whole = concat(frames);
    for (std::size_t at = 0; at <= whole.size(); ++at) {
        for (const std::uint8_t extra : {0x00, 0xA9, 0xDB, 0x55}) {
            // A stray byte that forms a new DB A9 pair with its neighbour looks exactly
            // like a frame start and may take the following frame with it.
            const bool makesPair = (extra == 0xA9 && at > 0 && whole[at - 1] == 0xDB) ||
                                   (extra == 0xDB && at < whole.size() && whole[at] == 0xA9);
            if (makesPair) continue;
            SCOPED_TRACE(::testing::Message() << "at " << at << " extra " << int(extra));
            Bytes stream = whole;
            stream.insert(stream.begin() + static_cast<long>(at), extra);
            const auto out = assemble(stream);
            for (std::size_t i = 0; i < frames.size(); ++i) {
                const bool inside = at > i * 6 && at < i * 6 + 6;
                if (inside) continue;
                EXPECT_NE(std::find(out.begin(), out.end(), frames[i]), out.end()) << "frame " << i << " lost";
            }
            EXPECT_LE(out.size(), frames.size());
            for (const auto& f : out) EXPECT_TRUE(isSliceOf(f, stream));
        }
    }
}

TEST(FrameAssembler, RandomNoiseBetweenFramesIsDroppedAndEveryFrameSurvives) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255), len(0, 9);
    std::vector<Frame> frames;
    Bytes stream;
    std::uint64_t noise = 0;
    for (int i = 0; i < 500; ++i) {
        for (int n = len(rng); n > 0; --n) {
            auto b = static_cast<std::uint8_t>(byte(rng));
            if (b == 0xDB) b = 0xDA;  // noise without a sync byte cannot fake a frame
            stream.push_back(b);
            ++noise;
        }
        frames.push_back(makeFrame(static_cast<std::uint8_t>(1 + i % 5), static_cast<std::uint8_t>(i % 3),
                                   static_cast<std::uint16_t>(byte(rng) << 8 | byte(rng))));
        stream.insert(stream.end(), frames.back().bytes.begin(), frames.back().bytes.end());
    }
    std::vector<Frame> out;
    FrameAssembler assembler([&](const Frame& f) { out.push_back(f); });
    assembler.acceptBytes(stream.begin(), stream.end());
    EXPECT_EQ(out, frames);
    EXPECT_EQ(assembler.bytesDropped(), noise);
}

TEST(FrameAssembler, ResetDropsThePartialFrameSoTwoSourcesAreNotStitched) {
    std::vector<Frame> out;
    FrameAssembler assembler([&](const Frame& f) { out.push_back(f); });
    for (std::uint8_t b : {0xDB, 0xA9, 0x03}) assembler.acceptByte(b);
    EXPECT_EQ(assembler.pendingBytes(), 3u);
    assembler.reset();
    EXPECT_EQ(assembler.pendingBytes(), 0u);
    const Bytes next{0x01, 0x00, 0x64, 0xDB, 0xA9, 0x02, 0x01, 0x00, 0x10};
    assembler.acceptBytes(next.begin(), next.end());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], makeFrame(2, 1, 16));
}

// ---------------------------------------------------------------- decoder

struct ConversionCase {
    std::uint16_t count;
    int tenths;
    const char* ppm;
    const char* secondsPerDay;
    const char* secondsPerMonth;
};

class Conversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, MagnitudeInEveryUnit) {
    const auto& c = GetParam();
    EXPECT_EQ(tenthsOfPpm(c.count), c.tenths);
    EXPECT_EQ(magnitudeText(c.count, MeasureMode::Ppm), c.ppm);
    EXPECT_EQ(magnitudeText(c.count, MeasureMode::SecondsPerDay), c.secondsPerDay);
    EXPECT_EQ(magnitudeText(c.count, MeasureMode::SecondsPerMonth), c.secondsPerMonth);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedValues, Conversion,
    ::testing::Values(ConversionCase{0, 0, "0", "0.0", "0"},
                    ConversionCase{1, 0, "0", "0.0", "0"},        // 0.61 tenths truncated
                    ConversionCase{16, 9, "0", "0.0", "2"},       // 0.7776 s -> 0; 23.328 -> 23 -> 2
                    ConversionCase{100, 61, "6", "0.5", "15"},    // the unit's 100 counts: 6 ppm
                    ConversionCase{1024, 625, "62", "5.4", "162"},  // 625 x 0.0864 is exactly 54
                    ConversionCase{16384, 10000, "1000", "86.4", "2592"},
                    ConversionCase{65535, 39999, "3999", "345.5", "10367"}));

namespace {

// The decoder as the window drives it: the radios' mode is pushed in whenever they change.
struct DecoderRig {
    std::vector<Reading> readings;
    ReadingDecoder decoder;
    DecoderRig() { setRadios({false, true, false}); }
    void setRadios(const RadioStates& radios) { decoder.setMode(currentMode(radios)); }
    void decode(const Frame& frame) {
        if (const Reading* r = decoder.decode(frame)) readings.push_back(*r);
    }
};

}  // namespace

TEST(ReadingDecoder, SignIsPlusOnlyForFlagOne) {
    DecoderRig rig;
    rig.setRadios({true, false, false});
    for (std::uint8_t flag : {1, 0, 2, 255}) rig.decode(makeFrame(2, flag, 16384));
    ASSERT_EQ(rig.readings.size(), 4u);
    EXPECT_EQ(rig.readings[0], (Reading{2, "+", "1000", 1, 16384}));
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(rig.readings[i].sign, "-");
}

TEST(ReadingDecoder, UnknownChannelUpdatesOnlyTheLastValueText) {
    DecoderRig rig;
    rig.decode(makeFrame(7, 1, 16384));
    rig.decode(makeFrame(0, 1, 16384));
    EXPECT_TRUE(rig.readings.empty());
    EXPECT_EQ(rig.decoder.lastValueText(), "86.4");
}

TEST(ReadingDecoder, ModeAppliesToFramesAfterItAndFirstCheckedRadioWins) {
    DecoderRig rig;
    rig.decode(makeFrame(1, 1, 16384));
    rig.setRadios({false, true, true});
    rig.decode(makeFrame(1, 1, 16384));
    rig.setRadios({false, false, true});
    rig.decode(makeFrame(1, 0, 16384));
    rig.setRadios({true, true, true});
    rig.decode(makeFrame(1, 1, 16384));
    ASSERT_EQ(rig.readings.size(), 4u);
    EXPECT_EQ(rig.readings[0].magnitude, "86.4");
    EXPECT_EQ(rig.readings[1].magnitude, "86.4");
    EXPECT_EQ(rig.readings[2], (Reading{1, "-", "2592", 0, 16384}));
    EXPECT_EQ(rig.readings[3].magnitude, "1000");
}

TEST(ReadingDecoder, WithNoRadioCheckedFramesChangeNothing) {
    DecoderRig rig;
    rig.decode(makeFrame(3, 1, 100));
    rig.setRadios({});
    rig.decode(makeFrame(3, 1, 16384));
    EXPECT_EQ(rig.readings.size(), 1u);
    EXPECT_EQ(rig.decoder.lastValueText(), "0.5");
}

TEST(ReadingDecoder, AssemblerFeedsDecoderEndToEnd) {
    DecoderRig rig;
    rig.setRadios({true, false, false});
    FrameAssembler assembler([&](const Frame& f) { rig.decode(f); });
    const Bytes bytes{0x11, 0xDB, 0xA9, 0x03, 0x01, 0x00, 0x64};
    assembler.acceptBytes(bytes.begin(), bytes.end());
    ASSERT_EQ(rig.readings.size(), 1u);
    EXPECT_EQ(rig.readings[0], (Reading{3, "+", "6", 1, 100}));
}

TEST(MeasureMode, CaptionsAndUnits) {
    EXPECT_EQ(modeCaption(MeasureMode::Ppm), "PPM");
    EXPECT_EQ(modeCaption(MeasureMode::SecondsPerDay), "S/D");
    EXPECT_EQ(modeCaption(MeasureMode::SecondsPerMonth), "S/M");
    EXPECT_EQ(modeUnit(MeasureMode::Ppm), "PPM");
    EXPECT_EQ(modeUnit(MeasureMode::SecondsPerDay), "S");
    EXPECT_EQ(modeUnit(MeasureMode::SecondsPerMonth), "S");
}
