// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "core/acquisition/measure_mode.h"
#include "core/judging/judged_reading.h"

namespace clocktest {

// Whoever keeps something beside the channel columns: statistics, the trend, the record.
// Every call comes from within ReadingPipeline, in the order things happened.
class ReadingListener {
public:
    virtual ~ReadingListener() = default;
    // A frame was found in the byte stream, whatever its channel.
    virtual void frameReceived() {}
    virtual void readingJudged(const JudgedReading& judged) = 0;
    // The last reading of one chunk of received bytes has been handled.
    virtual void batchEnded() {}
    // A channel's log was cleared by the user.
    virtual void channelCleared(int /*channel*/) {}
    // The user undid (undone) or redid the channel's last clear.
    virtual void clearUndone(int /*channel*/, bool /*undone*/) {}
    // The serial number on the channel changed ("" for none).
    virtual void unitSerialChanged(int /*channel*/, const std::string& /*serial*/) {}
    // The unit changed: what was gathered in the old one no longer compares.
    virtual void modeChanged(MeasureMode /*mode*/) {}
};

}  // namespace clocktest
