// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/record/record_listener.h"

#include <charconv>

namespace clocktest {

double recordedValue(std::string_view text, double fallback) {
    if (text.starts_with('+')) text.remove_prefix(1);
    double value = 0.0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    return res.ec == std::errc() ? value : fallback;
}

void RecordListener::readingJudged(const JudgedReading& j) {
    row_.utcMs = j.time.utcMs;
    row_.utcOffsetMin = j.time.utcOffsetMin;
    row_.channel = j.channel;
    row_.signByte = j.reading->signByte;
    row_.count = j.reading->count;
    row_.mode = j.mode;
    row_.text.assign(j.text);
    row_.value = recordedValue(j.text, j.value);
    row_.limitText.assign(j.limitText);
    row_.verdict = j.verdict;
    row_.unitSerial.assign(j.unitSerial);
    store_.append(row_);
}

void RecordListener::batchEnded() {
    if (policy_ == CommitPolicy::EachBatch) store_.commit();
}

void RecordListener::channelCleared(int channel) {
    store_.clearChannel(channel, clock_.now().utcMs);
    // A clear is a user action, not a chunk of bytes: nothing else will end its batch.
    store_.commit();
}

}  // namespace clocktest
