// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <limits>
#include <optional>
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

// The stream in one chunk, then the line falls quiet.
std::vector<Frame> assemble(const Bytes& stream) {
    std::vector<Frame> out;
    FrameAssembler assembler([&](const Frame& f) { out.push_back(f); });
    assembler.acceptBytes(stream.begin(), stream.end(), 0);
    assembler.poll(FrameAssembler::kQuietMs);
    return out;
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

TEST(FrameAssembler, FirstFrameArrivesWhenTheLineFallsQuietAfterItsSixthByte) {
    std::vector<Frame> out;
    FrameAssembler assembler([&](const Frame& f) { out.push_back(f); });
    const Bytes bytes{0xDB, 0xA9, 0x03, 0x01, 0x00, 0x64};
    for (std::size_t i = 0; i < 5; ++i) assembler.acceptBytes(&bytes[i], 1, 100);
    EXPECT_TRUE(out.empty());
    assembler.acceptBytes(&bytes[5], 1, 100);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(assembler.deadlineMs(), 100 + FrameAssembler::kQuietMs);
    assembler.poll(100 + FrameAssembler::kQuietMs - 1);
    EXPECT_TRUE(out.empty());
    assembler.poll(100 + FrameAssembler::kQuietMs);
    EXPECT_FALSE(assembler.deadlineMs().has_value());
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
    assembler.acceptBytes(stream.begin(), stream.end(), 0);
    assembler.poll(FrameAssembler::kQuietMs);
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

TEST(FrameAssembler, LostByteNeverMakesAFrameAndCostsAtMostTheFrameBefore) {
    const auto frames = ordinaryFrames();
    const Bytes whole = concat(frames);
    for (std::size_t damaged = 0; damaged < frames.size(); ++damaged) {
        for (std::size_t pos = 0; pos < 6; ++pos) {
            SCOPED_TRACE(::testing::Message() << "frame " << damaged << " byte " << pos);
            Bytes stream = whole;
            stream.erase(stream.begin() + static_cast<long>(damaged * 6 + pos));
            const auto out = assemble(stream);
            for (const auto& f : out)
                EXPECT_NE(std::find(frames.begin(), frames.end(), f), frames.end()) << "a frame no one sent";
            for (std::size_t i = 0; i < frames.size(); ++i) {
                // A frame that lost its DB or A9 leaves the one before without the start
                // of a next frame behind it, unless what follows is a channel 1 to 5; and
                // a frame ending in DB followed by a lone A9 reads as a short one.
                const bool mayGo = i == damaged || (i + 1 == damaged && pos < 2);
                if (!mayGo) {
                    EXPECT_NE(std::find(out.begin(), out.end(), frames[i]), out.end()) << "frame " << i << " lost";
                }
            }
        }
    }
}

TEST(FrameAssembler, ExtraByteNeverMakesAFrameAndCostsAtMostItsNeighbours) {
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
                // The frame the byte lands in, or the one before when the byte follows it
                // at once or splits the next frame's DB from its A9.
                const bool touched = at > i * 6 && at <= i * 6 + 7;
                if (touched) continue;
                EXPECT_NE(std::find(out.begin(), out.end(), frames[i]), out.end()) << "frame " << i << " lost";
            }
            // A stretched frame whose count ends in DB, followed by the next frame, reads
            // like a whole frame followed by the next one with its DB doubled: the one
            // case that still makes a frame of the wrong bytes.
            const std::size_t landedIn = at / 6;
            const bool endsInDb = at % 6 != 0 && landedIn < frames.size() && frames[landedIn].bytes[5] == 0xDB &&
                                  landedIn + 1 < frames.size();
            if (endsInDb) continue;
            for (const auto& f : out)
                EXPECT_NE(std::find(frames.begin(), frames.end(), f), frames.end()) << "a frame no one sent";
        }
    }
}

TEST(FrameAssembler, RandomNoiseBetweenFramesIsDroppedAndEveryFrameSurvives) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255), len(0, 9);
    std::vector<Frame> frames;
    std::vector<Bytes> chunks;
    std::uint64_t noise = 0;
    for (int i = 0; i < 500; ++i) {
        Bytes pause;
        for (int n = len(rng); n > 0; --n) {
            auto b = static_cast<std::uint8_t>(byte(rng));
            if (b == 0xDB) b = 0xDA;  // noise without a sync byte cannot fake a frame
            pause.push_back(b);
            ++noise;
        }
        if (!pause.empty()) chunks.push_back(pause);
        frames.push_back(makeFrame(static_cast<std::uint8_t>(1 + i % 5), static_cast<std::uint8_t>(i % 3),
                                   static_cast<std::uint16_t>(byte(rng) << 8 | byte(rng))));
        chunks.emplace_back(frames.back().bytes.begin(), frames.back().bytes.end());
    }
    // Each frame, then its noise in the pause after it, as the line delivers them.
    std::vector<Frame> out;
    FrameAssembler assembler([&](const Frame& f) { out.push_back(f); });
    std::int64_t now = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        assembler.acceptBytes(chunks[i].begin(), chunks[i].end(), now);
        now += 50;
        assembler.poll(now);
    }
    EXPECT_EQ(out, frames);
    EXPECT_EQ(assembler.bytesDropped(), noise);
    EXPECT_EQ(assembler.framesDropped(), 0u);
}

TEST(FrameAssembler, ResetDropsThePartialFrameSoTwoSourcesAreNotStitched) {
    std::vector<Frame> out;
    FrameAssembler assembler([&](const Frame& f) { out.push_back(f); });
    for (std::uint8_t b : {0xDB, 0xA9, 0x03}) assembler.acceptBytes(&b, 1, 0);
    EXPECT_EQ(assembler.pendingBytes(), 3u);
    assembler.reset();
    EXPECT_EQ(assembler.pendingBytes(), 0u);
    EXPECT_FALSE(assembler.deadlineMs().has_value());
    const Bytes next{0x01, 0x00, 0x64, 0xDB, 0xA9, 0x02, 0x01, 0x00, 0x10};
    assembler.acceptBytes(next.begin(), next.end(), 1);
    assembler.poll(1 + FrameAssembler::kQuietMs);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], makeFrame(2, 1, 16));
}

// ---------------------------------------------------------------- rules with time

namespace {

// Bytes as the port hands them over: one chunk at a time, each at its millisecond.
struct Chunk {
    std::int64_t atMs;
    Bytes bytes;
};

// Feeds the chunks as the program does: before each one, and at the end, the owner's
// timer has called poll() at every deadline that came due.
std::vector<Frame> assembleChunks(const std::vector<Chunk>& chunks, FrameAssembler* keep = nullptr) {
    std::vector<Frame> out;
    FrameAssembler local;
    FrameAssembler& assembler = keep ? *keep : local;
    assembler.setSink([&](const Frame& f) { out.push_back(f); });
    const auto pollUntil = [&](std::int64_t now) {
        while (const auto d = assembler.deadlineMs()) {
            if (*d > now) break;
            assembler.poll(*d);
        }
    };
    for (const Chunk& c : chunks) {
        pollUntil(c.atMs);
        assembler.acceptBytes(c.bytes.data(), c.bytes.size(), c.atMs);
    }
    pollUntil(std::numeric_limits<std::int64_t>::max());
    return out;
}

Bytes bytesOf(const Frame& f) { return Bytes(f.bytes.begin(), f.bytes.end()); }

// Frames of ordinary clocks: no DB or A9 in any payload, the counts a few ppm make.
const Frame kA = makeFrame(1, 1, 53);   // +3.2 ppm
const Frame kB = makeFrame(2, 0, 25);   // -1.5 ppm
const Frame kC = makeFrame(3, 0, 128);  // -7.8 ppm

// How the frames of a case reach the program: the gap between one frame's chunk and the
// next, in milliseconds. 0 is one read holding everything (the line at full rate, or a
// busy program); 5 is 200 frames a second; 16 is a USB adapter's longest hold; 1000 is
// the bench.
const std::int64_t kPaces[] = {0, 5, 16, 1000};

struct RuleCase {
    const char* name;
    std::vector<Bytes> units;  // one chunk each, `pace` apart
    std::vector<Frame> expected;
    // When the pace leaves the line quiet between units, if that saves a frame.
    std::optional<std::vector<Frame>> expectedWithPauses{};
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

Bytes dropped(const Frame& f, std::size_t at) {
    Bytes b = bytesOf(f);
    b.erase(b.begin() + static_cast<long>(at));
    return b;
}
Bytes inserted(const Frame& f, std::size_t at, std::uint8_t extra) {
    Bytes b = bytesOf(f);
    b.insert(b.begin() + static_cast<long>(at), extra);
    return b;
}
Bytes doubled(const Frame& f, std::size_t at) { return inserted(f, at, f.bytes[at]); }

std::vector<RuleCase> ruleCases() {
    std::vector<RuleCase> cases{
        // The three streams: each damaged frame swallowed the next one's start.
        {"fiveBytesThenAFrame", {{0xDB, 0xA9, 0x01, 0x00, 0x00}, {0xDB, 0xA9, 0x02, 0x01, 0x00, 0x05}},
         {makeFrame(2, 1, 5)}},
        {"fourBytesThenAFrame", {{0xDB, 0xA9, 0x01, 0x00}, {0xDB, 0xA9, 0x02, 0x01, 0x00, 0x05}},
         {makeFrame(2, 1, 5)}},
        {"countHighLostThenAFrame", {{0xDB, 0xA9, 0x01, 0x00, 0x05}, {0xDB, 0xA9, 0x03, 0x01, 0x00, 0x05}},
         {makeFrame(3, 1, 5)}},
        {"clean", {bytesOf(kA), bytesOf(kB), bytesOf(kC)}, {kA, kB, kC}},
        // Garbage at once behind a frame cannot be told from the tail of a stretched one:
        // the frame goes, the next one stays.
        {"garbageRightAfterASixthByte", {bytesOf(kA), inserted(kB, 6, 0x55), bytesOf(kC)}, {kA, kC}},
        // A lone DB behind a frame is no frame start.
        {"loneDbAfterAFrame", {bytesOf(kA), inserted(kB, 6, 0xDB)}, {kA}},
        // Two damaged frames in a row cost themselves only.
        {"shortThenStretched", {bytesOf(kA), dropped(kB, 3), doubled(kC, 4), bytesOf(kA)}, {kA, kA}},
        {"stretchedThenShort", {bytesOf(kA), doubled(kB, 2), dropped(kC, 5), bytesOf(kA)}, {kA, kA}},
        // One sync byte lost and the other doubled: the frame before still has its start
        // behind it.
        {"nextLostItsDbAndDoubledItsA9", {bytesOf(kA), {0xA9, 0xA9, 0x02, 0x00, 0x00, 0x19}, bytesOf(kC)}, {kA, kC}},
        {"nextLostItsA9AndDoubledItsDb", {bytesOf(kA), {0xDB, 0xDB, 0x02, 0x00, 0x00, 0x19}, bytesOf(kC)}, {kA, kC}},
    };
    // Shortened at every position: the frame goes, its neighbours stay.
    for (std::size_t at = 0; at < 6; ++at)
        cases.push_back({"lost", {bytesOf(kA), dropped(kB, at), bytesOf(kC)}, {kA, kC}});
    // A byte doubled: inside the frame it is stretched and goes. Its DB doubled leaves the
    // six bytes whole behind a stray DB, and they are read.
    for (std::size_t at = 0; at < 6; ++at)
        cases.push_back({"doubled", {bytesOf(kA), doubled(kB, at), bytesOf(kC)},
                         at == 0 ? std::vector<Frame>{kA, kB, kC} : std::vector<Frame>{kA, kC}});
    // A foreign byte anywhere inside the frame stretches it; in front of its DB, or
    // between DB and A9, it sits right behind the frame before, which goes instead, unless
    // the line was quiet in between.
    for (std::size_t at = 0; at < 6; ++at) {
        RuleCase c{"foreign", {bytesOf(kA), inserted(kB, at, 0x42), bytesOf(kC)}, {kA, kC}};
        if (at == 0) {
            c.expected = {kB, kC};
            c.expectedWithPauses = std::vector<Frame>{kA, kB, kC};
        }
        if (at == 1) {
            c.expected = {kC};
            c.expectedWithPauses = std::vector<Frame>{kA, kC};
        }
        cases.push_back(c);
    }
    // DB right behind a frame, then a byte that begins no frame: a byte no channel has
    // (just outside 1 to 5) or an A9 that lost its last bit. The frame before goes unless
    // the line was quiet in between; the next one stays.
    for (const std::uint8_t notAChannel : {0x00, 0x06, 0xA8})
        cases.push_back({"dbThenNoFrameStart", {bytesOf(kA), {0xDB, notAChannel}, bytesOf(kC)}, {kC},
                         std::vector<Frame>{kA, kC}});
    return cases;
}

class FrameRules : public ::testing::TestWithParam<RuleCase> {};

}  // namespace

TEST_P(FrameRules, OnlyFramesTheLineVouchesForAreHandedOnAtEveryPace) {
    const RuleCase& c = GetParam();
    for (const std::int64_t pace : kPaces) {
        SCOPED_TRACE(::testing::Message() << c.name << " at " << pace << " ms a frame");
        std::vector<Chunk> chunks;
        if (pace == 0) {
            Bytes all;
            for (const Bytes& u : c.units) all.insert(all.end(), u.begin(), u.end());
            chunks.push_back({0, all});
        } else {
            for (std::size_t i = 0; i < c.units.size(); ++i)
                chunks.push_back({static_cast<std::int64_t>(i) * pace, c.units[i]});
        }
        const bool pauses = pace > FrameAssembler::kQuietMs;
        EXPECT_EQ(assembleChunks(chunks), pauses && c.expectedWithPauses ? *c.expectedWithPauses : c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, FrameRules, ::testing::ValuesIn(ruleCases()),
                         [](const ::testing::TestParamInfo<RuleCase>& param) {
                             return std::string(param.param.name) + "_" + std::to_string(param.index);
                         });

TEST(FrameAssembler, CleanStreamCutAnywhereWithUsbHoldsGivesEveryFrame) {
    // Frames with sync bytes in their payload, cut into two chunks at every position,
    // the second up to 16 ms after the first, the frames back to back or far apart.
    const auto frames = trickyFrames();
    for (std::size_t cut = 1; cut < 6; ++cut) {
        for (const std::int64_t hold : {1, 8, 16}) {
            for (const std::int64_t spacing : {0, 30}) {
                SCOPED_TRACE(::testing::Message() << "cut " << cut << " hold " << hold << " spacing " << spacing);
                std::vector<Chunk> chunks;
                std::int64_t t = 0;
                for (const Frame& f : frames) {
                    chunks.push_back({t, Bytes(f.bytes.begin(), f.bytes.begin() + static_cast<long>(cut))});
                    t += hold;
                    chunks.push_back({t, Bytes(f.bytes.begin() + static_cast<long>(cut), f.bytes.end())});
                    t += spacing;
                }
                std::vector<Frame> expected;
                for (std::size_t i = 0; i < frames.size(); ++i) {
                    // The exception the rules make: a count ending in DB whose last byte
                    // came late on its own, with the next frame right behind, reads as a
                    // short frame that swallowed a doubled DB.
                    const bool lateDb = cut == 5 && hold > FrameAssembler::kSplitGapMs &&
                                        frames[i].bytes[5] == 0xDB && spacing == 0 && i + 1 < frames.size();
                    if (!lateDb) expected.push_back(frames[i]);
                }
                EXPECT_EQ(assembleChunks(chunks), expected);
            }
        }
    }
}

// The boundary of the one exception: a count ending in DB whose DB came on its own, with
// DB A9 at once behind it, is the frame's own byte up to kSplitGapMs after the fifth and a
// doubled DB of the next frame beyond. The five bytes come in one read, the DB and the
// next frame in the next.
TEST(FrameAssembler, ALoneLastDbIsTheFramesOwnUpToTheSplitGapAndNotBeyond) {
    const Frame endsInDb = makeFrame(2, 1, 0x00DB);
    const Bytes head(endsInDb.bytes.begin(), endsInDb.bytes.begin() + 5);
    Bytes tail{0xDB};
    tail.insert(tail.end(), kC.bytes.begin(), kC.bytes.end());
    struct Case {
        std::int64_t gapMs;  // from the fifth byte to the sixth
        std::vector<Frame> expected;
    };
    const Case cases[] = {
        {0, {endsInDb, kC}},
        {FrameAssembler::kSplitGapMs, {endsInDb, kC}},
        {FrameAssembler::kSplitGapMs + 1, {kC}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "DB " << c.gapMs << " ms after the fifth byte");
        FrameAssembler assembler;
        EXPECT_EQ(assembleChunks({{100, head}, {100 + c.gapMs, tail}}, &assembler), c.expected);
        EXPECT_EQ(assembler.framesDropped(), c.expected.size() == 2 ? 0u : 1u);
    }
}

TEST(FrameAssembler, APartialFrameThatWaitsLongerThanAnAdapterHoldsIsCutShort) {
    FrameAssembler assembler;
    const Bytes head{0xDB, 0xA9, 0x01, 0x01}, tail{0x00, 0x35};
    // 16 ms between the halves: an adapter's hold, still one frame.
    auto out = assembleChunks({{0, head}, {16, tail}}, &assembler);
    EXPECT_EQ(out, std::vector<Frame>{kA});
    // 17 ms: the line was quiet in the middle, the halves are two broken frames.
    out = assembleChunks({{100, head}, {100 + FrameAssembler::kQuietMs, tail}}, &assembler);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(assembler.framesDropped(), 1u);
    EXPECT_EQ(assembler.bytesDropped(), 6u);
    EXPECT_EQ(assembler.framesFound(), 1u);
}

TEST(FrameAssembler, GarbageInAPauseCostsNothingGarbageAtOnceCostsTheFrame) {
    const Bytes garbage{0x11, 0x42, 0x07};
    // In a pause longer than an adapter's hold: every frame stays.
    auto out = assembleChunks({{0, bytesOf(kA)}, {20, garbage}, {40, bytesOf(kB)}, {60, garbage}, {80, bytesOf(kC)}});
    EXPECT_EQ(out, (std::vector<Frame>{kA, kB, kC}));
    // Within an adapter's hold of the sixth byte it may have followed it at once.
    out = assembleChunks({{0, bytesOf(kA)}, {16, garbage}, {40, bytesOf(kB)}});
    EXPECT_EQ(out, std::vector<Frame>{kB});
}

TEST(FrameAssembler, AFrameIsHandedOnAsTheNextOneBeginsOrTheLineFallsQuiet) {
    std::vector<Frame> out;
    FrameAssembler assembler([&](const Frame& f) { out.push_back(f); });
    const Bytes a = bytesOf(kA), b = bytesOf(kB);
    assembler.acceptBytes(a.data(), a.size(), 0);
    assembler.acceptBytes(b.data(), 1, 1);
    EXPECT_TRUE(out.empty()) << "DB alone does not begin a frame";
    assembler.acceptBytes(b.data() + 1, 1, 1);
    EXPECT_EQ(out, std::vector<Frame>{kA});
    assembler.acceptBytes(b.data() + 2, 4, 1);
    EXPECT_EQ(assembler.deadlineMs(), 1 + FrameAssembler::kQuietMs);
    assembler.poll(1 + FrameAssembler::kQuietMs);
    EXPECT_EQ(out, (std::vector<Frame>{kA, kB}));
    EXPECT_EQ(assembler.pendingBytes(), 0u);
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

TEST(ReadingDecoder, UnknownChannelGivesNoReadingAndLeavesTheNextOneAlone) {
    DecoderRig rig;
    rig.decode(makeFrame(7, 1, 16384));
    rig.decode(makeFrame(0, 1, 16384));
    EXPECT_TRUE(rig.readings.empty());
    rig.decode(makeFrame(4, 0, 100));
    ASSERT_EQ(rig.readings.size(), 1u);
    EXPECT_EQ(rig.readings[0], (Reading{4, "-", "0.5", 0, 100}));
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
    ASSERT_EQ(rig.readings.size(), 1u);
    EXPECT_EQ(rig.readings[0].magnitude, "0.5");
}

TEST(ReadingDecoder, AssemblerFeedsDecoderEndToEnd) {
    DecoderRig rig;
    rig.setRadios({true, false, false});
    FrameAssembler assembler([&](const Frame& f) { rig.decode(f); });
    const Bytes bytes{0x11, 0xDB, 0xA9, 0x03, 0x01, 0x00, 0x64};
    assembler.acceptBytes(bytes.begin(), bytes.end(), 0);
    assembler.poll(FrameAssembler::kQuietMs);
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
