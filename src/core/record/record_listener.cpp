// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/record/record_listener.h"

#include <charconv>

namespace clocktest {

// Feeds pipeline events to the RecordStore: a judged reading is flattened into one reused row and
// appended to the open batch, which batchEnded commits. Clears, undos and serial changes go
// straight to the store with the clock's current time.
double recordedValue(std::string_view text, double fallback) {
    // from_chars takes a leading minus but no plus, so "+0.5" would otherwise end in the fallback.
    if (text.starts_with('+')) text.remove_prefix(1);
    double value = 0.0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing characters are ignored: "0.5x" gives 0.5. No leading number, or one out of range,
    // gives the fallback.
    return res.ec == std::errc() ? value : fallback;
}

void toRecordedReading(const JudgedReading& j, RecordedReading& row) {
    row.utcMs = j.time.utcMs;
    row.utcOffsetMin = j.time.utcOffsetMin;
    row.channel = j.channel;
    row.signByte = j.reading->signByte;
    row.count = j.reading->count;
    row.mode = j.mode;
    row.text.assign(j.text);
    row.value = recordedValue(j.text, j.value);
    row.limitText.assign(j.limitText);
    row.verdict = j.verdict;
    row.unitSerial.assign(j.unitSerial);
    row.benchFlag = j.benchFlag;
    row.checkBias = j.checkBias;
    row.backlog = j.backlog;
}

void RecordListener::readingJudged(const JudgedReading& judged) {
    toRecordedReading(judged, row_);
    // append copies the row, so the next reading may overwrite row_.
    store_.append(row_);
}

void RecordListener::batchEnded() {
    store_.commit();
}

void RecordListener::channelCleared(int channel) {
    store_.clearChannel(channel, clock_.now().utcMs);
    // A clear is a user action, not a chunk of bytes: nothing else will end its batch.
    store_.commit();
}

// No commit here: the store commits at once if no batch is open, otherwise the change waits for
// batchEnded.
void RecordListener::clearUndone(int channel, bool undone) { store_.undoClear(channel, clock_.now().utcMs, undone); }

void RecordListener::unitSerialChanged(int channel, const std::string& serial) {
    store_.setUnitSerial(channel, clock_.now().utcMs, serial);
}

}  // namespace clocktest
