// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/record/record_listener.h"

#include <charconv>

namespace clocktest {

namespace {

// The shown text as a number: "+0.5" is 0.5 exactly as the text says, not the float the
// verdict compared.
double textValue(std::string_view text, double fallback) {
    if (text.starts_with('+')) text.remove_prefix(1);
    double value = 0.0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    return res.ec == std::errc() ? value : fallback;
}

}  // namespace

void RecordListener::readingJudged(const JudgedReading& j) {
    row_.utcMs = j.time.utcMs;
    row_.utcOffsetMin = j.time.utcOffsetMin;
    row_.channel = j.channel;
    row_.signByte = j.reading->signByte;
    row_.count = j.reading->count;
    row_.mode = j.mode;
    row_.text.assign(j.text);
    row_.value = textValue(j.text, j.value);
    row_.limitText.assign(j.limitText);
    row_.verdict = j.verdict;
    store_.append(row_);
}

void RecordListener::batchEnded() { store_.commit(); }

void RecordListener::channelCleared(int channel) {
    store_.clearChannel(channel, clock_.now().utcMs);
    // A clear is a user action, not a chunk of bytes: nothing else will end its batch.
    store_.commit();
}

}  // namespace clocktest
