// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <functional>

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

// Finds six-byte frames in the serial byte stream.
//
// The assembler locks onto the stream: a frame is six consecutive bytes that begin
// DB A9, handed on as soon as its sixth byte arrives. Bytes that cannot begin a frame
// are dropped and the assembler locks on again at the next DB A9, so a lost, extra or
// corrupted byte costs only the frame it lands in instead of misaligning every later one.
class FrameAssembler {
public:
    using FrameSink = std::function<void(const Frame&)>;

    FrameAssembler() = default;
    explicit FrameAssembler(FrameSink sink) : sink_(std::move(sink)) {}

    void setSink(FrameSink sink) { sink_ = std::move(sink); }

    // Forgets any partial frame, e.g. when the port is reopened, so bytes from two
    // different sources are never stitched together. Counters are kept.
    void reset();

    void acceptByte(std::uint8_t b);

    template <typename It>
    void acceptBytes(It first, It last) {
        for (; first != last; ++first) acceptByte(static_cast<std::uint8_t>(*first));
    }

    // Bytes held towards the next frame (0 to 5).
    std::size_t pendingBytes() const { return fill_; }
    std::uint64_t framesFound() const { return framesFound_; }
    // Bytes thrown away while hunting for the sync pair.
    std::uint64_t bytesDropped() const { return bytesDropped_; }

private:
    FrameSink sink_;
    Frame window_{};
    std::size_t fill_ = 0;
    // The held DB is the last byte of the frame just handed on, not a dropped byte.
    bool borrowed_ = false;
    std::uint64_t framesFound_ = 0;
    std::uint64_t bytesDropped_ = 0;
};

}  // namespace clocktest
