// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/judging/reading_listener.h"
#include "core/record/record_store.h"

namespace clocktest {

// The shown text as the number the record keeps: "+0.5" is 0.5 exactly as the text says,
// not the float the verdict compared; fallback when the text is no number.
double recordedValue(std::string_view text, double fallback);

// Fills row with what the record keeps of a judged reading; row's strings keep their
// capacity.
void toRecordedReading(const JudgedReading& judged, RecordedReading& row);

// Keeps the record in step with the pipeline on the caller's thread: each judged reading
// and each clear goes into the open batch, which is committed when the chunk of bytes it
// came from has been handled, so a reader of the record sees each reading at once (the
// headless recorder prints a row only once it is kept). The window writes through a
// RecordWriter instead (record_writer.h).
class RecordListener final : public ReadingListener {
public:
    RecordListener(RecordStore& store, const WallClock& clock) : store_(store), clock_(clock) {}

    void readingJudged(const JudgedReading& judged) override;
    void batchEnded() override;
    void channelCleared(int channel) override;
    void clearUndone(int channel, bool undone) override;
    void unitSerialChanged(int channel, const std::string& serial) override;

private:
    RecordStore& store_;
    const WallClock& clock_;
    RecordedReading row_;  // reused: its strings keep their capacity
};

}  // namespace clocktest
