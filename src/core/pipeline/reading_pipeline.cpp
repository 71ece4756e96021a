// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/pipeline/reading_pipeline.h"

#include "core/stats/gauge.h"

#include <algorithm>
#include <utility>

namespace clocktest {

ReadingPipeline::ReadingPipeline(TimerFactory& timers, const PerChannel<ChannelView*>& views, const WallClock& clock,
                                 std::function<std::int64_t()> monotonicMs)
    : clock_(clock), monotonicMs_(std::move(monotonicMs)) {
    // The window's layout names the flash timers 时钟1..时钟5 and the hold timers 时钟6..时钟10.
    PerChannel<Timer*> flash, hold;
    for (int k = kFirstChannel; k <= kLastChannel; ++k) flash[k] = &timers.createTimer("时钟" + std::to_string(k));
    for (int k = kFirstChannel; k <= kLastChannel; ++k)
        hold[k] = &timers.createTimer("时钟" + std::to_string(k + kChannelCount));
    for (int k = kFirstChannel; k <= kLastChannel; ++k)
        panels_[k] = std::make_unique<ChannelPanel>(k, *flash[k], *hold[k], *views[k]);
    quietTimer_ = TimerHandle(timers.createTimer("帧确认"), [this] { onQuietTimer(); });
    wakeTimer_ = TimerHandle(timers.createTimer("停顿检测"), [this] { onWakeTimer(); });
    lastWakeMs_ = monotonicMs_();
    wakeTimer_.setPeriod(kWakeMs);
    assembler_.setSink([this](const Frame& frame) { onFrame(frame); });
    // The layout starts with channel 1's flash timer running, so its indicator fades
    // once at start-up although no reading came.
    panels_[kFirstChannel]->startFlash();
}

void ReadingPipeline::beginStall(std::int64_t gapMs) {
    lastStall_ = Stall{gapMs, clock_.now(), 0};
    ++stalls_;
    stallPending_ = true;
}

// After a stop, the wake timer and the port's readiness are both overdue, in no fixed
// order: whichever comes first sees the gap.
void ReadingPipeline::onWakeTimer() {
    const std::int64_t now = monotonicMs_();
    const std::int64_t gap = now - lastWakeMs_;
    lastWakeMs_ = now;
    if (gap <= kStallMs) return;
    beginStall(gap);
    // What waits in the port now is the backlog; a line that had nothing to say meanwhile
    // leaves nothing to mark.
    if (readPending_) readPending_();
    stallPending_ = false;
}

void ReadingPipeline::noteChunk(std::size_t size, std::int64_t nowMs) {
    const std::int64_t gap = nowMs - lastWakeMs_;
    lastWakeMs_ = nowMs;
    if (gap > kStallMs) beginStall(gap);
    const bool full = size >= kBacklogChunk;
    // A backlog comes as full chunks and ends with a shorter one, which is still of it:
    // it had waited as long as the rest.
    const bool stalled = std::exchange(stallPending_, false);
    if (stalled) countForStall_ = true;
    else if (!lastChunkFull_) countForStall_ = false;
    chunkFromBacklog_ = stalled || full || lastChunkFull_;
    lastChunkFull_ = full;
}

void ReadingPipeline::feed(const std::uint8_t* data, std::size_t size) {
    const std::int64_t now = monotonicMs_();
    noteChunk(size, now);
    const auto before = assembler_.deadlineMs();
    assembler_.acceptBytes(data, size, now);
    if (size >= kBacklogChunk) assembler_.expectMore(now + kBacklogWaitMs);
    for (ReadingListener* l : listeners_) l->batchEnded();
    // A running timer is otherwise left alone, as deadlines only move later; bytes that
    // end a backlog's longer wait bring the deadline forward.
    const auto after = assembler_.deadlineMs();
    if (before && after && *after < *before) setQuietTimer();
    else armQuietTimer();
}

void ReadingPipeline::settle(std::int64_t nowMs) {
    const std::uint64_t before = assembler_.framesFound();
    assembler_.poll(nowMs);
    if (assembler_.framesFound() != before)
        for (ReadingListener* l : listeners_) l->batchEnded();
}

void ReadingPipeline::lineEnded() {
    const std::uint64_t before = assembler_.framesFound();
    assembler_.endOfLine();
    if (assembler_.framesFound() != before)
        for (ReadingListener* l : listeners_) l->batchEnded();
    armQuietTimer();
}

void ReadingPipeline::resetFraming() {
    assembler_.reset();
    armQuietTimer();
}

// The timer runs while the assembler holds bytes. It is not restarted for every chunk (at
// the line's full rate that would be 2 000 restarts a second): when it fires early because
// bytes came since, it is set again for what is left.
void ReadingPipeline::armQuietTimer() {
    const bool running = quietTimer_.period() != 0;
    if (running != (!quietHeld_ && assembler_.deadlineMs().has_value())) setQuietTimer();
}

void ReadingPipeline::setQuietTimer() {
    const auto deadline = assembler_.deadlineMs();
    quietTimer_.setPeriod(deadline && !quietHeld_ ? static_cast<int>(std::max<std::int64_t>(1, *deadline - monotonicMs_()))
                                                  : 0);
}

void ReadingPipeline::holdQuietTimer(bool held) {
    if (held == quietHeld_) return;
    quietHeld_ = held;
    setQuietTimer();
}

void ReadingPipeline::onQuietTimer() {
    // Bytes taken since the timer was set moved the deadline on: nothing is to be judged
    // yet, and bytes still waiting in the port could only move it further. A line read as
    // each byte comes (not held, see holdQuietTimer) brings the timer early this way
    // whenever its bytes come less than a quiet interval apart, and reading the port each
    // time cost as much as a paced read.
    if (const auto deadline = assembler_.deadlineMs(); deadline && *deadline > monotonicMs_()) {
        setQuietTimer();
        return;
    }
    // Taking in what waits in the port may feed (and re-arm) from within this call.
    if (readPending_) readPending_();
    settle(monotonicMs_());
    setQuietTimer();
}

void ReadingPipeline::onFrame(const Frame& frame) {
    for (ReadingListener* l : listeners_) l->frameReceived();
    const Reading* reading = decoder_.decode(frame);
    if (!reading) return;
    // One clock read per reading: the log line and every listener share the instant.
    shownValue(*reading, shown_);
    JudgedReading judged = judgeReading(*reading, shown_, limit_, clock_.now());
    panels_[reading->channel]->show(judged);
    judged.mode = *decoder_.mode();
    judged.unitSerial = serials_[reading->channel];
    if (verifier_) {
        const double full = fullResolutionValue(reading->signByte, reading->count, judged.mode);
        const BenchVerifier::Outcome check =
            verifier_->reading(reading->channel, judged.unitSerial, judged.mode, judged.limitText, full, judged.time);
        judged.benchFlag = check.flag;
        judged.checkBias.reset();
        if (check.check) judged.checkBias = check.check->bias;
    }
    judged.backlog = chunkFromBacklog_;
    if (chunkFromBacklog_ && countForStall_) ++lastStall_->readings;
    for (ReadingListener* l : listeners_) l->readingJudged(judged);
}

void ReadingPipeline::setMode(std::optional<MeasureMode> mode) {
    const bool changed = mode && mode != decoder_.mode();
    decoder_.setMode(mode);
    if (!mode) return;
    for (auto& panel : panels_) panel->setUnitText(modeUnit(*mode));
    if (changed)
        for (ReadingListener* l : listeners_) l->modeChanged(*mode);
}

void ReadingPipeline::clearChannel(int channel) {
    for (ReadingListener* l : listeners_) l->channelCleared(channel);
}

void ReadingPipeline::undoClear(int channel, bool undone) {
    for (ReadingListener* l : listeners_) l->clearUndone(channel, undone);
}

void ReadingPipeline::setUnitSerial(int channel, std::string serial) {
    if (!isChannel(channel) || serials_[channel] == serial) return;
    serials_[channel] = std::move(serial);
    for (ReadingListener* l : listeners_) l->unitSerialChanged(channel, serials_[channel]);
}

void ReadingPipeline::removeListener(ReadingListener& listener) {
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), &listener), listeners_.end());
}

}  // namespace clocktest
