// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace clocktest {

// Six bytes of one frame as the test unit sends them: DB A9, channel, sign flag,
// count high byte, count low byte.
struct Frame {
    static constexpr std::uint8_t kSync1 = 0xDB;
    static constexpr std::uint8_t kSync2 = 0xA9;
    static constexpr std::size_t kSize = 6;

    std::array<std::uint8_t, kSize> bytes{};

    std::uint8_t channel() const { return bytes[2]; }
    std::uint8_t signFlag() const { return bytes[3]; }
    std::uint16_t count() const { return static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]); }

    friend bool operator==(const Frame&, const Frame&) = default;
};

// Finds six-byte frames in the serial byte stream and hands on only those the line
// vouches for.
//
// The line carries no checksum, so six bytes that begin DB A9 are not yet a frame: a
// frame that lost a byte swallows the start of the next one, and a frame with a byte
// too many leaves its last byte behind. Either would read as a value no clock produced.
// What the line does tell is what follows. Six bytes become a frame (a candidate is
// confirmed) only when
//   - the next frame's start follows at once: DB A9; or DB and then a channel 1 to 5
//     (the next frame lost its A9); or A9 and a channel (it lost its DB); or DB DB A9
//     (its DB came twice); or DB DB and a channel, or A9 A9 and a channel (one sync
//     byte lost, the other doubled); or
//   - the line falls quiet after the sixth byte (poll() past deadlineMs()).
// Anything else right after the sixth byte is garbage at once or the tail of a
// stretched frame, which cannot be told apart, so the candidate is dropped: a missed
// frame is better than a false reading. Besides, a candidate is dropped as cut short
//   - when its last byte is DB and A9 follows: that DB began the next frame;
//   - when its last byte is DB, came more than kSplitGapMs after the byte before it,
//     and DB A9 follows: a doubled DB of the next frame, most likely;
//   - when the line falls quiet before its sixth byte.
// After a drop the assembler looks for DB A9 again from the candidate's second byte, so
// a frame that began inside the damaged one is still found. A clean stream gives the
// same frames, in the same order, as a plain left-to-right scan would, at any pace and
// however it is cut into chunks, with one exception kept small on purpose (see
// kSplitGapMs).
//
// Time is the caller's monotonic clock in milliseconds. Bytes are only stamped with
// it; the line is judged quiet only by poll(), which the owner calls when deadlineMs()
// comes, after it has read what the port holds. A chunk read late because the program
// was busy therefore never passes for a pause.
class FrameAssembler {
public:
    using FrameSink = std::function<void(const Frame&)>;

    // No byte for this long means the line is quiet. USB serial adapters hold received
    // bytes for up to 16 ms before passing them on, so a shorter silence may sit in the
    // middle of a frame.
    static constexpr std::int64_t kQuietMs = 17;
    // A frame's six bytes take 0.5 ms at 115200 baud. A candidate ending in DB whose DB
    // came this much later than its fifth byte, followed by DB A9, is taken for a short
    // frame that swallowed a doubled DB. A clean frame whose count ends in DB, cut by the
    // port just before that byte and followed at once by the next frame, is lost too.
    static constexpr std::int64_t kSplitGapMs = 2;

    FrameAssembler() = default;
    explicit FrameAssembler(FrameSink sink) : sink_(std::move(sink)) {}

    void setSink(FrameSink sink) { sink_ = std::move(sink); }

    // Forgets anything held, e.g. when the port is reopened, so bytes from two
    // different sources are never stitched together. Counters are kept.
    void reset();

    // One chunk as read from the port at nowMs.
    void acceptBytes(const std::uint8_t* data, std::size_t size, std::int64_t nowMs);
    template <typename It>
    void acceptBytes(It first, It last, std::int64_t nowMs) {
        moreDueUntilMs_ = 0;
        for (; first != last; ++first) accept(static_cast<std::uint8_t>(*first), nowMs);
    }

    // The bytes just taken are known to have more queued behind them (a backlog in the
    // operating system's buffers): the line is not judged quiet before untilMs. Bytes
    // taken later end this.
    void expectMore(std::int64_t untilMs);

    // The line has been quiet since the last byte if nowMs has reached deadlineMs():
    // hands on a candidate waiting for confirmation and drops a partial one.
    void poll(std::int64_t nowMs);
    // The line has ended for good (the port failed or closed): no byte can follow what is
    // held, so it is judged as after a pause now — a waiting candidate is handed on, a
    // partial one counted as cut short.
    void endOfLine();
    // When poll() has something to decide; none while nothing is held.
    std::optional<std::int64_t> deadlineMs() const;

    // Bytes held: a partial frame, or a candidate and what followed it (0 to 8).
    std::size_t pendingBytes() const { return count_; }
    std::uint64_t framesFound() const { return framesFound_; }
    // Candidates (six bytes or fewer, beginning DB A9) dropped as cut short or stretched.
    std::uint64_t framesDropped() const { return framesDropped_; }
    // Bytes that ended in no frame: thrown away while hunting for the sync pair, or left
    // of a dropped candidate.
    std::uint64_t bytesDropped() const { return bytesDropped_; }

private:
    enum class Judgement { Wait, Confirm, Drop };

    struct Held {
        std::uint8_t byte;
        std::int64_t atMs;
    };

    void accept(std::uint8_t b, std::int64_t nowMs);
    // Hands on, drops or keeps what is held until it needs more bytes (or, once the line
    // is quiet, until nothing is left).
    void settle(bool quiet);
    Judgement judge(bool quiet) const;
    void dropFront(std::size_t n);

    // Six of the candidate, three of what follows: enough for the longest rule, DB DB A9.
    static constexpr std::size_t kCapacity = Frame::kSize + 3;

    FrameSink sink_;
    std::array<Held, kCapacity> held_{};
    std::size_t count_ = 0;
    std::int64_t lastByteMs_ = 0;
    std::int64_t moreDueUntilMs_ = 0;  // 0: nothing known to be queued
    std::uint64_t framesFound_ = 0;
    std::uint64_t framesDropped_ = 0;
    std::uint64_t bytesDropped_ = 0;
};

}  // namespace clocktest
