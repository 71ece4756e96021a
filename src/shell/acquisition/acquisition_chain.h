// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "core/acquisition/channels.h"
#include "core/acquisition/port_supervisor.h"
#include "core/central/central_settings.h"
#include "core/central/forwarder.h"
#include "core/time/timer.h"
#include "core/pipeline/reading_pipeline.h"
#include "core/record/record_listener.h"
#include "core/record/record_store.h"
#include "core/record/record_writer.h"
#include "shell/acquisition/serial_link.h"

namespace clocktest {

// The road from the port to the record and on to the central server, built here and only
// here for the window and the headless recorder alike: the serial link feeds the reading
// pipeline, the supervisor reopens the port when it goes, the record follows every judged
// reading, and the forwarder sends the record on. What shows a reading is the caller's:
// the views, and the listeners it adds with addListener().
//
// The pipeline's listeners hear each reading in this order, fixed by the constructor:
//  1. the supervisor: a frame is news that the port is alive, which whatever reports the
//     link's state after it should already know;
//  2. the record (a slot that is empty until openRecord()): whatever a later listener
//     shows or prints of a reading has been handed to the record first, so a printed row
//     can say whether the record kept it, and no count on the screen runs ahead of it;
//  3. the caller's listeners, in the order added (the side panel; the headless printer,
//     then its watch on the record's state).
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
    // A listener after the supervisor and the record (see above); removed before it goes.
    void addListener(ReadingListener& listener) { pipeline_->addListener(listener); }
    void removeListener(ReadingListener& listener) { pipeline_->removeListener(listener); }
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
    // A normal end: the session is closed, so the next start has nothing to restore, and
    // the forwarder stops; the session's end reaches the server at the next start.
    void endRecord();

    // Forwards the record to the central server named by `settings` from now on, after
    // openRecord(). Only a record this chain writes is forwarded: another instance's is its
    // own to send. The forwarder's progress is saved at each of the record's syncs.
    void startForwarding(std::optional<CentralSettings> settings);
    // Empty before startForwarding(), without a server, or when the record is not ours.
    CentralForwarder* forwarder() { return forwarder_.get(); }
    const CentralForwarder* forwarder() const { return forwarder_.get(); }
    // A server was named, whether or not the record could be forwarded.
    bool forwardingConfigured() const { return forwardingConfigured_; }

    // "COM3", or "" for a device named outright, as the record's sessions keep it.
    std::string portLabel() const;

private:
    // Holds the record's place in the listeners' order before the record exists.
    class RecordSlot final : public ReadingListener {
    public:
        void fill(ReadingListener* record) { record_ = record; }
        void frameReceived() override {
            if (record_) record_->frameReceived();
        }
        void readingJudged(const JudgedReading& judged) override {
            if (record_) record_->readingJudged(judged);
        }
        void batchEnded() override {
            if (record_) record_->batchEnded();
        }
        void channelCleared(int channel) override {
            if (record_) record_->channelCleared(channel);
        }
        void clearUndone(int channel, bool undone) override {
            if (record_) record_->clearUndone(channel, undone);
        }
        void unitSerialChanged(int channel, const std::string& serial) override {
            if (record_) record_->unitSerialChanged(channel, serial);
        }
        void modeChanged(MeasureMode mode) override {
            if (record_) record_->modeChanged(mode);
        }

    private:
        ReadingListener* record_ = nullptr;
    };

    OpenOutcome reopen();

    const WallClock& wallClock_;
    const std::filesystem::path workDir_;
    SerialLink serial_;
    std::unique_ptr<ReadingPipeline> pipeline_;
    std::unique_ptr<PortSupervisor> supervisor_;
    RecordSlot recordSlot_;
    TimerHandle syncTimer_;
    std::unique_ptr<RecordStore> record_;
    std::unique_ptr<RecordListener> recordListener_;
    std::unique_ptr<RecordWriter> writer_;
    std::chrono::milliseconds commitWait_{kCommitWaitMs};
    // After the record, so it stops before the record's file closes.
    std::unique_ptr<CentralForwarder> forwarder_;
    bool forwardingConfigured_ = false;
};

}  // namespace clocktest
