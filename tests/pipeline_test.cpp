// SPDX-License-Identifier: GPL-3.0-or-later
// The reading pipeline alone, without Qt: bytes in, panels and listeners out.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/pipeline/reading_pipeline.h"
#include "support/frames.h"
#include "support/virtual_clock.h"

using namespace clocktest;
using clocktest::testing::frameBytes;
using clocktest::testing::VirtualClock;

namespace {

struct LogView : ChannelView {
    std::string value, log;
    void setValueText(const std::string& text) override { value = text; }
    void setIndicatorColour(ColourValue) override {}
    void setVerdict(ColourValue, std::string_view) override {}
    void appendLogLine(const std::string& line) override { log += line; }
};

struct CountingWall : WallClock {
    WallTime time = WallTime::fromLocal({23, 59, 58}, 480);
    mutable int reads = 0;
    WallTime now() const override {
        ++reads;
        return time;
    }
};

// What a listener saw, copied out of the call (the views are valid only during it).
struct Seen {
    int channel;
    MeasureMode mode;
    std::string text;
    double value;
    std::string limitText;
    Verdict verdict;
    std::int64_t utcMs;
    std::uint8_t signByte;
    std::uint16_t count;
    bool backlog;
};

struct Recorder : ReadingListener {
    std::vector<std::string> events;
    std::vector<Seen> readings;
    void frameReceived() override { events.push_back("frame"); }
    void readingJudged(const JudgedReading& j) override {
        events.push_back("reading " + std::to_string(j.channel));
        readings.push_back({j.channel, j.mode, std::string(j.text), j.value, std::string(j.limitText), j.verdict,
                            j.time.utcMs, j.reading->signByte, j.reading->count, j.backlog});
    }
    void batchEnded() override { events.push_back("batch"); }
    void channelCleared(int k) override { events.push_back("clear " + std::to_string(k)); }
    void modeChanged(MeasureMode m) override { events.push_back("mode " + std::string(modeCaption(m))); }
};

struct PipelineRig {
    VirtualClock clock;
    CountingWall wall;
    PerChannel<LogView> views;
    Recorder recorder;
    // Time that passed while the program stood still (SIGSTOP): the monotonic clock moves,
    // no timer fires.
    std::int64_t stoppedMs = 0;
    ReadingPipeline pipeline{clock, pointers(), wall, [this] { return clock.now() + stoppedMs; }};

    PipelineRig() {
        pipeline.setMode(MeasureMode::SecondsPerDay);
        pipeline.setLimit("1.7");
        pipeline.addListener(recorder);
    }
    PerChannel<ChannelView*> pointers() {
        PerChannel<ChannelView*> p;
        for (int k = kFirstChannel; k <= kLastChannel; ++k) p[k] = &views[k];
        return p;
    }
    // One chunk, then the line stays quiet long enough to confirm the last frame.
    void feed(std::vector<std::uint8_t> bytes) {
        pipeline.feed(bytes.data(), bytes.size());
        clock.advance(FrameAssembler::kQuietMs);
    }
    static std::vector<std::uint8_t> frames(std::initializer_list<std::array<int, 3>> list) {
        std::vector<std::uint8_t> out;
        for (const auto& f : list) {
            const auto b = frameBytes(f[0], f[1], f[2]);
            out.insert(out.end(), b.begin(), b.end());
        }
        return out;
    }
};

}  // namespace

TEST(ReadingPipeline, ChunkOfBytesReachesPanelsAndListenersInOrder) {
    PipelineRig rig;
    // Channel 2 at +0.5 s/day, an unknown channel 7, channel 5 at -86.4 s/day.
    rig.feed(PipelineRig::frames({{2, 1, 100}, {7, 1, 100}, {5, 0, 16384}}));

    // Each frame is confirmed by the start of the next; the last one by the quiet line
    // after the chunk, which ends a batch of its own.
    EXPECT_EQ(rig.recorder.events, (std::vector<std::string>{"frame", "reading 2", "frame", "batch", "frame",
                                                             "reading 5", "batch"}));
    EXPECT_EQ(rig.views[2].value, "+0.5");
    EXPECT_EQ(rig.views[2].log, " 23:59:58...+0.5 S !!!\r\n");
    EXPECT_EQ(rig.views[5].log, " 23:59:58..-86.4 S \xC3\x97\r\n");
    ASSERT_EQ(rig.recorder.readings.size(), 2u);
    const Seen& fail = rig.recorder.readings[1];
    EXPECT_EQ(fail.channel, 5);
    EXPECT_EQ(fail.mode, MeasureMode::SecondsPerDay);
    EXPECT_EQ(fail.text, "-86.4");
    EXPECT_NEAR(fail.value, -86.4, 1e-5);
    EXPECT_EQ(fail.limitText, "1.7");
    EXPECT_EQ(fail.verdict, Verdict::Fail);
    EXPECT_EQ(fail.utcMs, rig.wall.time.utcMs);
    EXPECT_EQ(fail.signByte, 0);
    EXPECT_EQ(fail.count, 16384);
    // One clock read per reading: the log line and every listener share the instant.
    EXPECT_EQ(rig.wall.reads, 2);
}

TEST(ReadingPipeline, UnknownChannelBetweenReadingsChangesNoVerdict) {
    PipelineRig rig;
    // A huge deviation on a channel the unit lacks, then a small one on channel 2.
    rig.feed(PipelineRig::frames({{7, 1, 65535}, {2, 1, 1}}));
    ASSERT_EQ(rig.recorder.readings.size(), 1u);
    EXPECT_EQ(rig.recorder.readings[0].verdict, Verdict::Pass);
}

TEST(ReadingPipeline, ModeAndLimitApplyToFramesAfterThemAndUnitsFollow) {
    PipelineRig rig;
    rig.feed(PipelineRig::frames({{1, 1, 16384}}));
    rig.pipeline.setMode(MeasureMode::Ppm);
    rig.pipeline.setMode(MeasureMode::Ppm);  // no change, no second notice
    rig.pipeline.setLimit("1000");  // equal passes
    rig.feed(PipelineRig::frames({{1, 1, 16384}}));
    rig.pipeline.setMode(std::nullopt);  // no radio checked: frames give no reading
    rig.feed(PipelineRig::frames({{1, 1, 16384}}));

    EXPECT_EQ(rig.views[1].log, " 23:59:58..+86.4 S \xC3\x97\r\n 23:59:58...+1000 PPM !!!\r\n");
    EXPECT_EQ(rig.pipeline.panel(4).unitText(), "PPM");
    const std::vector<std::string> modeEvents{"mode PPM"};
    std::vector<std::string> seenModes;
    for (const auto& e : rig.recorder.events)
        if (e.starts_with("mode")) seenModes.push_back(e);
    EXPECT_EQ(seenModes, modeEvents);
    ASSERT_EQ(rig.recorder.readings.size(), 2u);
    EXPECT_EQ(rig.recorder.readings[1].mode, MeasureMode::Ppm);
    EXPECT_EQ(rig.recorder.readings[1].limitText, "1000");
}

// A read that empties the kernel's full buffer may end inside a frame, and on a loaded
// machine the rest can take longer than a quiet interval to become readable: the cut
// frame waits for its tail. A chunk shorter than that buffer, or a backlog that really
// ends there, still has its cut frame dropped.
TEST(ReadingPipeline, AFrameCutAtTheEndOfABacklogWaitsForItsTail) {
    struct Case {
        const char* name;
        std::size_t chunk;          // bytes in the first read, the last frame cut after 3
        std::int64_t quietMs;       // how long the tail takes
        bool tailComes;
        std::size_t frames;         // readings handed on in the end
        std::uint64_t dropped;      // frames dropped as cut short
    };
    const std::size_t backlog = ReadingPipeline::kBacklogChunk;
    const Case cases[] = {
        {"backlog, tail after a quiet interval", backlog, FrameAssembler::kQuietMs + 5, true, 683, 0},
        {"backlog, tail just before the wait ends", backlog, ReadingPipeline::kBacklogWaitMs - 1, true, 683, 0},
        {"backlog that ends there", backlog, ReadingPipeline::kBacklogWaitMs, false, 682, 1},
        {"short read, tail after a quiet interval", backlog - 6, FrameAssembler::kQuietMs, true, 681, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineRig rig;
        std::vector<std::uint8_t> stream;
        for (int i = 0; stream.size() < c.chunk + 3; ++i) {
            const auto f = frameBytes(i % 5 + 1, 1, 100 + i);
            stream.insert(stream.end(), f.begin(), f.end());
        }
        ASSERT_EQ((c.chunk + 3) % 6, 0u);
        rig.pipeline.feed(stream.data(), c.chunk);
        rig.clock.advance(c.quietMs);
        if (c.tailComes) rig.pipeline.feed(stream.data() + c.chunk, 3);
        rig.clock.advance(FrameAssembler::kQuietMs);
        EXPECT_EQ(rig.recorder.readings.size(), c.frames);
        EXPECT_EQ(rig.pipeline.assembler().framesDropped(), c.dropped);
    }
}

// The longer wait is for the backlog's own tail only: a short read that comes within it
// ends the wait, and what that read leaves is judged a quiet interval after it, not when
// the backlog's wait would have run out.
TEST(ReadingPipeline, AShortReadAfterABacklogEndsItsLongerWait) {
    struct Case {
        const char* name;
        std::size_t tail;        // bytes in the short read: the cut frame's last 3, and more
        std::size_t frames;      // readings handed on a quiet interval after the short read
        std::uint64_t dropped;   // frames dropped as cut short by then
    };
    const Case cases[] = {
        {"the short read ends a frame", 3, 683, 0},
        {"the short read ends inside the next frame", 6, 683, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineRig rig;
        std::vector<std::uint8_t> stream;
        for (int i = 0; i < 684; ++i) {
            const auto f = frameBytes(i % 5 + 1, 1, 100 + i);
            stream.insert(stream.end(), f.begin(), f.end());
        }
        const std::size_t backlog = ReadingPipeline::kBacklogChunk;
        ASSERT_EQ((backlog + 3) % 6, 0u);
        rig.pipeline.feed(stream.data(), backlog);
        rig.clock.advance(1);
        rig.pipeline.feed(stream.data() + backlog, c.tail);
        ASSERT_LT(1 + FrameAssembler::kQuietMs, ReadingPipeline::kBacklogWaitMs);
        rig.clock.advance(FrameAssembler::kQuietMs);
        EXPECT_EQ(rig.recorder.readings.size(), c.frames);
        EXPECT_EQ(rig.pipeline.assembler().framesDropped(), c.dropped);
        EXPECT_EQ(rig.pipeline.assembler().pendingBytes(), 0u);
    }
}

TEST(ReadingPipeline, HalfFrameIsForgottenOnResetAndClearsReachListeners) {
    PipelineRig rig;
    auto bytes = PipelineRig::frames({{3, 1, 100}});
    rig.feed({bytes.begin(), bytes.begin() + 3});
    rig.pipeline.resetFraming();
    rig.feed({bytes.begin() + 3, bytes.end()});
    rig.pipeline.clearChannel(3);
    EXPECT_TRUE(rig.recorder.readings.empty());
    EXPECT_EQ(rig.recorder.events, (std::vector<std::string>{"batch", "batch", "clear 3"}));

    rig.pipeline.removeListener(rig.recorder);
    rig.feed(bytes);
    EXPECT_TRUE(rig.recorder.readings.empty());
    EXPECT_EQ(rig.views[3].value, "+0.5");
}

// ---- a backlog: bytes that waited while the program could not read ----

namespace {

// n frames, channels 1 … 5 in turn, as one byte stream.
std::vector<std::uint8_t> stream(int n) {
    std::vector<std::uint8_t> out;
    for (int i = 0; i < n; ++i) {
        const auto b = frameBytes(i % 5 + 1, 1, 100 + i % 50);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// Feeds bytes in chunks as the terminal hands them over (at most 4 095 bytes), each read
// at once after the one before: what a reader taking a backlog sees.
void feedBacklog(PipelineRig& rig, const std::vector<std::uint8_t>& bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += ReadingPipeline::kBacklogChunk) {
        const std::size_t n = std::min(ReadingPipeline::kBacklogChunk, bytes.size() - at);
        rig.pipeline.feed(bytes.data() + at, n);
    }
    rig.clock.advance(FrameAssembler::kQuietMs);
}

std::size_t marked(const PipelineRig& rig) {
    return static_cast<std::size_t>(std::count_if(rig.recorder.readings.begin(), rig.recorder.readings.end(),
                                                  [](const Seen& s) { return s.backlog; }));
}

}  // namespace

TEST(ReadingPipeline, ReadingsTakenFromABacklogAreMarkedAndTheStallIsMeasured) {
    struct Case {
        const char* name;
        std::int64_t idleMs;     // the line quiet, the program running, before the stop
        std::int64_t stoppedMs;  // how long the program stood still before the bytes
        int backlogFrames;       // frames that piled up meanwhile
        bool wakeTimerFirst;     // after the stop, the wake timer runs before the port is read
        std::size_t expectMarked;
        bool expectStall;
    };
    const Case cases[] = {
        // 100 frames/s and 60 s stopped: 6 000 frames, 36 000 bytes, nine chunks.
        {"stopped 60 s, port read first", 0, 60000, 6000, false, 6000, true},
        {"stopped 60 s, wake timer first", 0, 60000, 6000, true, 6000, true},
        // A short stop leaves one short chunk, still read more than a second late.
        {"stopped 1.5 s", 0, 1500, 150, false, 150, true},
        // A busy program: more than one chunk waiting, no stop worth the name.
        {"busy, 2 full chunks", 0, 0, 1400, false, 1400, false},
        // A line quiet for a minute while the program ran: what it brings then is no backlog.
        {"quiet line, then frames", 60000, 0, 10, false, 0, false},
        {"stopped 0.8 s", 0, 800, 10, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineRig rig;
        rig.feed(stream(5));  // the line running before
        rig.clock.advance(100);
        ASSERT_EQ(marked(rig), 0u);

        rig.clock.advance(c.idleMs);
        rig.stoppedMs += c.stoppedMs;
        const auto backlog = stream(c.backlogFrames);
        if (c.wakeTimerFirst) {
            // The overdue wake takes in what the port holds.
            bool taken = false;
            rig.pipeline.setReadPending([&] {
                if (std::exchange(taken, true)) return;
                for (std::size_t at = 0; at < backlog.size(); at += ReadingPipeline::kBacklogChunk)
                    rig.pipeline.feed(backlog.data() + at, std::min(ReadingPipeline::kBacklogChunk, backlog.size() - at));
            });
            rig.clock.advance(ReadingPipeline::kWakeMs);
            rig.clock.advance(FrameAssembler::kQuietMs);
            // The port is empty now; `taken` ends with this block, the pipeline's timer does not.
            rig.pipeline.setReadPending({});
        } else {
            feedBacklog(rig, backlog);
        }
        EXPECT_EQ(rig.recorder.readings.size(), 5u + static_cast<std::size_t>(c.backlogFrames));
        EXPECT_EQ(marked(rig), c.expectMarked);
        ASSERT_EQ(rig.pipeline.lastStall().has_value(), c.expectStall);
        if (c.expectStall) {
            EXPECT_GE(rig.pipeline.lastStall()->durationMs, c.stoppedMs);
            EXPECT_LE(rig.pipeline.lastStall()->durationMs, c.stoppedMs + 100 + ReadingPipeline::kWakeMs);
            EXPECT_EQ(rig.pipeline.lastStall()->readings, c.expectMarked);
        }

        // Afterwards, frames at the line's pace are not marked, and the stall stays told.
        rig.clock.advance(10);
        rig.feed(stream(3));
        EXPECT_EQ(marked(rig), c.expectMarked);
        EXPECT_EQ(rig.pipeline.stalls(), c.expectStall ? 1u : 0u);
    }
}

// The factory's timers outlive the pipeline; its quiet, wake and panel ticks capture it.
// A pipeline that goes with a half frame held, the wake running and a panel fading must
// leave every one of its timers stopped, so no later tick reaches it.
TEST(ReadingPipeline, GoneWithTimersPendingItLeavesNoTickBehind) {
    VirtualClock clock;
    CountingWall wall;
    PerChannel<LogView> views;
    PerChannel<ChannelView*> pointers;
    for (int k = kFirstChannel; k <= kLastChannel; ++k) pointers[k] = &views[k];
    Recorder recorder;
    auto pipeline = std::make_unique<ReadingPipeline>(clock, pointers, wall, [&clock] { return clock.now(); });
    pipeline->setMode(MeasureMode::SecondsPerDay);
    pipeline->addListener(recorder);
    auto bytes = PipelineRig::frames({{2, 1, 100}, {3, 1, 100}});
    bytes.resize(bytes.size() - 2);  // channel 3's frame waits for its tail
    pipeline->feed(bytes.data(), bytes.size());
    ASSERT_EQ(recorder.events.back(), "batch");
    std::vector<std::string> names{"帧确认", "停顿检测"};
    for (int n = 1; n <= 2 * kChannelCount; ++n) names.push_back("时钟" + std::to_string(n));
    ASSERT_NE(clock.timer("帧确认")->period(), 0);
    ASSERT_NE(clock.timer("停顿检测")->period(), 0);
    ASSERT_NE(clock.timer("时钟2")->period(), 0);

    pipeline.reset();
    const auto eventsBefore = recorder.events;
    const std::string valueBefore = views[2].value;
    clock.advance(60'000);
    for (const std::string& name : names) {
        ASSERT_NE(clock.timer(name), nullptr) << name;
        EXPECT_EQ(clock.timer(name)->period(), 0) << name;
    }
    EXPECT_EQ(recorder.events, eventsBefore);
    EXPECT_EQ(views[2].value, valueBefore);
}

// While the port is read on a short pace, bytes come well inside every quiet interval and
// the quiet timer stays off; released as the line falls idle, it is set for what is left
// of the deadline, and the last frame is handed on exactly then, as without the hold.
TEST(ReadingPipeline, AQuietTimerHeldWhileReadsArePacedJudgesOnTimeOnceReleased) {
    PipelineRig rig;
    const Timer* quiet = rig.clock.timer("帧确认");
    ASSERT_NE(quiet, nullptr);
    rig.pipeline.holdQuietTimer(true);
    const auto bytes = PipelineRig::frames({{2, 1, 100}, {3, 1, 100}, {4, 1, 100}});
    for (std::size_t at = 0; at < bytes.size(); at += 6) {
        rig.pipeline.feed(bytes.data() + at, 6);
        EXPECT_EQ(quiet->period(), 0);
        rig.clock.advance(4);
    }
    // Two frames confirmed by the starts that followed; the last waits for the quiet.
    EXPECT_EQ(rig.recorder.readings.size(), 2u);
    // The line idle for 8 ms since the last bytes (the last advance and this one).
    rig.clock.advance(4);
    rig.pipeline.holdQuietTimer(false);
    EXPECT_EQ(quiet->period(), FrameAssembler::kQuietMs - 8);
    rig.clock.advance(FrameAssembler::kQuietMs - 9);
    EXPECT_EQ(rig.recorder.readings.size(), 2u);
    rig.clock.advance(1);
    ASSERT_EQ(rig.recorder.readings.size(), 3u);
    EXPECT_EQ(rig.recorder.readings.back().channel, 4);
    EXPECT_EQ(quiet->period(), 0);  // nothing left to judge

    // Held again with a half frame waiting and released after its deadline passed (the
    // program was busy): the timer comes at once, and the half frame is dropped as cut.
    rig.pipeline.holdQuietTimer(true);
    const auto half = PipelineRig::frames({{5, 1, 100}});
    rig.pipeline.feed(half.data(), 3);
    rig.clock.advance(FrameAssembler::kQuietMs + 5);
    EXPECT_EQ(rig.pipeline.assembler().pendingBytes(), 3u);
    rig.pipeline.holdQuietTimer(false);
    rig.clock.advance(1);
    EXPECT_EQ(rig.pipeline.assembler().pendingBytes(), 0u);
    EXPECT_EQ(rig.recorder.readings.size(), 3u);
}
