// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/acquisition/channels.h"
#include "core/acquisition/frame_assembler.h"
#include "core/acquisition/reading_decoder.h"
#include "core/display/channel_panel.h"
#include "core/judging/judged_reading.h"
#include "core/judging/reading_listener.h"
#include "core/time/timer.h"

namespace clocktest {

// The one road of a received byte: assembler → decoder → the judgement (judgeReading) →
// the channel's panel (value box, indicator, verdict, log line) → the listeners. The mode and the limit are state that
// the user's actions push in; nothing here asks a widget.
class ReadingPipeline {
public:
    // monotonicMs: milliseconds on a clock that never jumps; the assembler judges pauses
    // on the line by it.
    ReadingPipeline(TimerFactory& timers, const PerChannel<ChannelView*>& views, const WallClock& clock,
                    std::function<std::int64_t()> monotonicMs);
    ReadingPipeline(const ReadingPipeline&) = delete;
    ReadingPipeline& operator=(const ReadingPipeline&) = delete;

    // One chunk of bytes as read from the port, now.
    void feed(const std::uint8_t* data, std::size_t size);
    // Linux's terminal layer hands a reader at most this many bytes at once (its 4 KiB
    // buffer). A chunk that size means the port's bytes piled up while the program was
    // busy, and more wait in the kernel behind it: on a loaded machine they can take
    // longer than a quiet interval to become readable, and a frame cut at the chunk's end
    // would be dropped as cut short. After such a chunk the line is not judged quiet for
    // kBacklogWaitMs (ms).
    static constexpr std::size_t kBacklogChunk = 4095;
    static constexpr std::int64_t kBacklogWaitMs = 500;
    // The program looks at the clock this often (ms) whatever the line does; a chunk that
    // comes more than kStallMs (ms) after the last such wake found the program stopped
    // (SIGSTOP, a swapping machine, a suspended laptop) while bytes piled up.
    static constexpr int kWakeMs = 500;
    static constexpr std::int64_t kStallMs = 1000;

    // The program could not read for a while: how long, when it went on, and how many
    // readings came out of the backlog after it (their time is when they were taken).
    struct Stall {
        std::int64_t durationMs = 0;
        WallTime resumedAt;
        std::uint64_t readings = 0;
    };
    // The last stall of this run, if any.
    const std::optional<Stall>& lastStall() const { return lastStall_; }
    std::uint64_t stalls() const { return stalls_; }
    // Judges the line as of nowMs: a frame waiting for the line to fall quiet is handed
    // on, a partial one dropped, once nowMs is FrameAssembler::kQuietMs past the last
    // byte. The pipeline's own timer does this; tests may too.
    void settle(std::int64_t nowMs);
    // Called before the line is judged quiet, to take in what the port holds: bytes read
    // late because the program was busy must not pass for a pause.
    void setReadPending(std::function<void()> readPending) { readPending_ = std::move(readPending); }
    // The port failed or closed: what the assembler holds is judged at once (a complete
    // frame logged, a partial one counted as cut), not left for a later port to finish.
    void lineEnded();
    // A half-received frame from the old port must not be completed by the new one.
    void resetFraming();
    // The port is read on a pace well inside the quiet interval and the reader says so
    // (held) until the line falls idle, which it does well before the quiet deadline: no
    // deadline can pass while bytes keep coming, so the quiet timer stays off rather than
    // waking the program 60 times a second to find that out. Released, the timer is set
    // for what is left of the deadline, and the line is judged on time as before.
    void holdQuietTimer(bool held);

    // Applies to the frames decoded after it; no mode, no readings.
    void setMode(std::optional<MeasureMode> mode);
    void setLimit(std::string text) { limit_.set(std::move(text)); }
    // The serial number of the unit now on the channel (1 … 5), checked by the caller; it
    // goes with every reading of that channel until it is set again. "" for none.
    void setUnitSerial(int channel, std::string serial);
    const std::string& unitSerial(int channel) const { return serials_[channel]; }
    void clearChannel(int channel);
    // The user undid (undone) or redid a clear of the channel's log.
    void undoClear(int channel, bool undone);
    // Every judged reading is shown to verifier first (a check, or a product reading to
    // flag); null for none. The verifier outlives the pipeline or is unset first.
    void setBenchVerifier(BenchVerifier* verifier) { verifier_ = verifier; }

    void addListener(ReadingListener& listener) { listeners_.push_back(&listener); }
    void removeListener(ReadingListener& listener);

    ChannelPanel& panel(int channel) { return *panels_[channel]; }
    const FrameAssembler& assembler() const { return assembler_; }
    const LimitText& limit() const { return limit_; }
    std::optional<MeasureMode> mode() const { return decoder_.mode(); }

private:
    void onFrame(const Frame& frame);
    void onQuietTimer();
    // Starts the quiet timer when something is held (and the timer is not held off) and
    // stops it when nothing is; leaves a running one alone.
    void armQuietTimer();
    // Sets the quiet timer for the time left to the deadline, or stops it (none, or held).
    void setQuietTimer();
    // Judges a chunk arriving at nowMs: from a backlog or not (see JudgedReading::backlog).
    void noteChunk(std::size_t size, std::int64_t nowMs);
    void onWakeTimer();
    // The program was found to have stood still for gapMs: the bytes waiting now are a backlog.
    void beginStall(std::int64_t gapMs);

    const WallClock& clock_;
    std::function<std::int64_t()> monotonicMs_;
    std::function<void()> readPending_;
    std::int64_t lastWakeMs_ = 0;
    bool chunkFromBacklog_ = false;  // the chunk being handled, and frames it leaves held
    bool lastChunkFull_ = false;
    bool countForStall_ = false;     // readings of this backlog add to lastStall_
    bool stallPending_ = false;      // a stall was seen; the next chunk read is its backlog
    bool quietHeld_ = false;         // see holdQuietTimer
    std::optional<Stall> lastStall_;
    std::uint64_t stalls_ = 0;
    FrameAssembler assembler_;
    ReadingDecoder decoder_;
    LimitText limit_;
    PerChannel<std::string> serials_;
    BenchVerifier* verifier_ = nullptr;
    std::string shown_;  // the value text of the reading being judged
    PerChannel<std::unique_ptr<ChannelPanel>> panels_;
    std::vector<ReadingListener*> listeners_;
    // Last, so they stop before anything their handlers touch is gone.
    TimerHandle quietTimer_;
    TimerHandle wakeTimer_;
};

}  // namespace clocktest
