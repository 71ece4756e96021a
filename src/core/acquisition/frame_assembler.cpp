// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/acquisition/frame_assembler.h"

namespace clocktest {

void FrameAssembler::reset() {
    if (!borrowed_) bytesDropped_ += fill_;
    fill_ = 0;
    borrowed_ = false;
}

void FrameAssembler::acceptByte(std::uint8_t b) {
    switch (fill_) {
    case 0:
        if (b != Frame::kSync1) {
            ++bytesDropped_;
            return;
        }
        break;
    case 1:
        if (b != Frame::kSync2) {
            // The held DB goes; a second DB may still begin a frame itself.
            if (!borrowed_) ++bytesDropped_;
            borrowed_ = false;
            if (b != Frame::kSync1) {
                ++bytesDropped_;
                fill_ = 0;
            }
            return;
        }
        break;
    default:
        break;
    }

    window_.bytes[fill_++] = b;
    borrowed_ = false;
    if (fill_ < Frame::kSize) return;

    ++framesFound_;
    const Frame frame = window_;
    fill_ = 0;
    // A frame that lost a byte swallows the DB of the next frame as its last byte.
    // Holding on to that DB as a possible start saves the next frame. In a clean
    // stream the byte after a frame is DB, never A9, so no frame is invented.
    if (frame.bytes[5] == Frame::kSync1) {
        window_.bytes[0] = Frame::kSync1;
        fill_ = 1;
        borrowed_ = true;
    }
    if (sink_) sink_(frame);
}

}  // namespace clocktest
