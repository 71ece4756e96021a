// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/pipeline/reading_pipeline.h"
#include "core/record/record_store.h"

namespace clocktest {

// The shown text as the number the record keeps: "+0.5" is 0.5 exactly as the text says,
// not the float the verdict compared; fallback when the text is no number.
double recordedValue(std::string_view text, double fallback);

// When the open batch of readings is committed.
enum class CommitPolicy {
    // When the chunk of bytes it came from has been handled: a reader of the record sees
    // each reading at once (the headless recorder prints a row only once it is kept).
    EachBatch,
    // When the owner calls commitPending(): the window does so before anything paints, so
    // no reading reaches the screen uncommitted, and at the line's full rate one commit
    // covers every chunk read between two frames of the screen instead of one each.
    OnDemand,
};

// Keeps the record in step with the pipeline: each judged reading and each clear goes
// into the open batch, which is committed as the policy says.
class RecordListener final : public ReadingListener {
public:
    RecordListener(RecordStore& store, const WallClock& clock, CommitPolicy policy = CommitPolicy::EachBatch)
        : store_(store), clock_(clock), policy_(policy) {}

    void readingJudged(const JudgedReading& judged) override;
    void batchEnded() override;
    void channelCleared(int channel) override;
    // Commits the open batch, if there is one; cheap when there is none.
    void commitPending() { store_.commit(); }

private:
    RecordStore& store_;
    const WallClock& clock_;
    const CommitPolicy policy_;
    RecordedReading row_;  // reused: its strings keep their capacity
};

}  // namespace clocktest
