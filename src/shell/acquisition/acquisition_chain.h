// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/acquisition/channels.h"
#include "core/acquisition/port_supervisor.h"
#include "core/display/timer.h"
#include "core/pipeline/reading_pipeline.h"
#include "core/record/record_listener.h"
#include "core/record/record_store.h"
#include "core/record/record_writer.h"
#include "shell/acquisition/serial_link.h"

namespace clocktest {

// The road from the port to the record, the same for the window and the headless
// recorder: the serial link feeds the reading pipeline, the supervisor reopens the port
// when it goes, and the record follows every judged reading. What shows a reading is the
// caller's (the views, and listeners added after the record's).
class AcquisitionChain final : public QObject {
    Q_OBJECT
public:
    // The record is committed and forced to disk this often (ms): a power cut loses at
    // most this much.
    static constexpr int kSyncMs = 1000;

    AcquisitionChain(TimerFactory& timers, const WallClock& wallClock, std::function<std::int64_t()> monotonicMs,
                     std::filesystem::path workDir, const PerChannel<ChannelView*>& views, QObject* parent = nullptr);
    ~AcquisitionChain() override;

    SerialLink& serial() { return serial_; }
    ReadingPipeline& pipeline() { return *pipeline_; }
    PortSupervisor& supervisor() { return *supervisor_; }
    // Where the record's readings go: on this thread, committed after each chunk of bytes
    // (a reader of the file sees each reading at once), or on a writer thread of their own,
    // committed before anything paints (commitRecord()).
    enum class RecordWriting { OnThisThread, OwnThread };

    bool hasRecord() const { return record_ != nullptr; }
    // Empty until openRecord(); for RecordWriting::OnThisThread only.
    RecordStore* record() { return writer_ ? nullptr : record_.get(); }
    // The record's outcomes, session and last seq as of the last write; hasRecord() first.
    RecordWriter::State recordState() const;
    std::filesystem::path recordFile() const { return workDir_ / RecordStore::kFileName; }

    // Opens the chosen port afresh (a half frame of the old one is dropped) and lets the
    // supervisor keep it open from now on.
    OpenOutcome openChosenPort();

    // Opens the record in the working directory, closes a session that an unclean end
    // left open, starts this run's session on the port now chosen and records every
    // reading judged from now on; the record is forced to disk once a second. Returns
    // what the log boxes showed at that unclean end, for whoever shows them. With
    // RecordWriting::OwnThread the owner calls commitRecord() before anything paints; the
    // once-a-second sync commits too, either way.
    Recovery openRecord(RecordWriting writing = RecordWriting::OnThisThread);
    // What has been judged so far is in the file when this returns true; false when the
    // writer thread took longer than kCommitWaitMs (the disk held it up): the window paints
    // anyway rather than freeze, and the readings follow as soon as the disk lets them.
    bool commitRecord();
    static constexpr int kCommitWaitMs = 50;
    // How long commitRecord() waits (kCommitWaitMs unless set). Tests that check what the
    // record holds at a paint wait longer: a loaded test machine can keep the writer
    // thread from a core for longer than the window should wait.
    void setCommitWait(std::chrono::milliseconds wait) { commitWait_ = wait; }
    // Called after each of the record's once-a-second syncs.
    void setOnSync(std::function<void()> onSync) { onSync_ = std::move(onSync); }
    // A normal end: the session is closed, so the next start has nothing to restore.
    void endRecord();

    // "COM3", or "" for a device named outright, as the record's sessions keep it.
    std::string portLabel() const;

private:
    OpenOutcome reopen();

    const WallClock& wallClock_;
    const std::filesystem::path workDir_;
    SerialLink serial_;
    std::unique_ptr<ReadingPipeline> pipeline_;
    std::unique_ptr<PortSupervisor> supervisor_;
    Timer& syncTimer_;
    std::unique_ptr<RecordStore> record_;
    std::unique_ptr<RecordListener> recordListener_;
    std::unique_ptr<RecordWriter> writer_;
    std::chrono::milliseconds commitWait_{kCommitWaitMs};
    std::function<void()> onSync_;
};

}  // namespace clocktest
