// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/acquisition/frame_assembler.h"

#include <algorithm>

namespace clocktest {

namespace {

// The channel byte the test unit sends: 1 to 5. Never DB or A9.
bool channelByte(std::uint8_t b) { return b >= 1 && b <= 5; }

}  // namespace

void FrameAssembler::reset() {
    if (count_ >= 2) ++framesDropped_;
    bytesDropped_ += count_;
    count_ = 0;
    moreDueUntilMs_ = 0;
}

void FrameAssembler::expectMore(std::int64_t untilMs) { moreDueUntilMs_ = untilMs; }

void FrameAssembler::acceptBytes(const std::uint8_t* data, std::size_t size, std::int64_t nowMs) {
    acceptBytes(data, data + size, nowMs);
}

void FrameAssembler::accept(std::uint8_t b, std::int64_t nowMs) {
    // settle() always leaves room: it stops with at most kCapacity - 1 bytes held.
    held_[count_++] = {b, nowMs};
    lastByteMs_ = nowMs;
    settle(false);
}

void FrameAssembler::poll(std::int64_t nowMs) {
    if (count_ > 0 && nowMs >= *deadlineMs()) settle(true);
}

void FrameAssembler::endOfLine() {
    moreDueUntilMs_ = 0;
    if (count_ > 0) settle(true);
}

std::optional<std::int64_t> FrameAssembler::deadlineMs() const {
    if (count_ == 0) return std::nullopt;
    return std::max(lastByteMs_ + kQuietMs, moreDueUntilMs_);
}

void FrameAssembler::dropFront(std::size_t n) {
    bytesDropped_ += n;
    std::move(held_.begin() + static_cast<long>(n), held_.begin() + static_cast<long>(count_), held_.begin());
    count_ -= n;
}

void FrameAssembler::settle(bool quiet) {
    while (count_ > 0) {
        if (held_[0].byte != Frame::kSync1 || (count_ >= 2 && held_[1].byte != Frame::kSync2)) {
            dropFront(1);
            continue;
        }
        if (count_ < Frame::kSize) {
            if (!quiet) return;
            // Cut short: the line fell quiet before the sixth byte.
            if (count_ >= 2) ++framesDropped_;
            dropFront(count_);
            return;
        }
        switch (judge(quiet)) {
        case Judgement::Wait: return;
        case Judgement::Confirm: {
            Frame frame;
            for (std::size_t i = 0; i < Frame::kSize; ++i) frame.bytes[i] = held_[i].byte;
            std::move(held_.begin() + Frame::kSize, held_.begin() + static_cast<long>(count_), held_.begin());
            count_ -= Frame::kSize;
            ++framesFound_;
            if (sink_) sink_(frame);
            break;
        }
        case Judgement::Drop:
            ++framesDropped_;
            // A frame may begin inside the dropped one: hunt again from its second byte.
            dropFront(1);
            break;
        }
    }
}

FrameAssembler::Judgement FrameAssembler::judge(bool quiet) const {
    const auto at = [this](std::size_t i) { return held_[i].byte; };
    const bool endsInSync1 = at(5) == Frame::kSync1;
    if (count_ == Frame::kSize) return quiet ? Judgement::Confirm : Judgement::Wait;

    const std::uint8_t next = at(6);
    if (next == Frame::kSync1) {
        if (count_ < 8) return quiet ? Judgement::Drop : Judgement::Wait;
        const std::uint8_t second = at(7);
        if (second == Frame::kSync2) {
            // A DB that came late, on its own, then DB A9: the short frame that swallowed
            // a doubled DB reads exactly like a whole one whose count ends in DB; only
            // the pause before that DB tells them apart.
            if (endsInSync1 && held_[5].atMs - held_[4].atMs > kSplitGapMs) return Judgement::Drop;
            return Judgement::Confirm;
        }
        if (channelByte(second)) return Judgement::Confirm;  // the next frame lost its A9
        if (second == Frame::kSync1) {
            // The next frame's DB came twice (and perhaps its A9 went missing).
            if (count_ < 9) return quiet ? Judgement::Drop : Judgement::Wait;
            return at(8) == Frame::kSync2 || channelByte(at(8)) ? Judgement::Confirm : Judgement::Drop;
        }
        return Judgement::Drop;
    }
    if (next == Frame::kSync2) {
        // The candidate's last byte was the next frame's DB: it is a byte short.
        if (endsInSync1) return Judgement::Drop;
        if (count_ < 8) return quiet ? Judgement::Drop : Judgement::Wait;
        if (channelByte(at(7))) return Judgement::Confirm;  // the next frame lost its DB
        if (at(7) != Frame::kSync2) return Judgement::Drop;
        // ... and its A9 came twice.
        if (count_ < 9) return quiet ? Judgement::Drop : Judgement::Wait;
        return channelByte(at(8)) ? Judgement::Confirm : Judgement::Drop;
    }
    // Garbage right after the sixth byte, or the last byte of a stretched frame.
    return Judgement::Drop;
}

}  // namespace clocktest
