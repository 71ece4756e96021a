// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/acquisition/acquisition_chain.h"

#include <QLoggingCategory>
#include <unistd.h>

#include "core/acquisition/port_names.h"

namespace clocktest {

namespace {

Q_LOGGING_CATEGORY(lcRecord, "clocktest.record", QtInfoMsg)

std::string hostName() {
    char name[256] = {};
    // The last byte is held back and stays zero, so the name is terminated even if gethostname()
    // truncates it without a terminator.
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace

// Members initialise in the order the header declares them, and this list relies on it: workDir_
// is set before serial_ reads it, and pipeline_ is handed monotonicMs before the supervisor's
// argument moves it away.
AcquisitionChain::AcquisitionChain(TimerFactory& timers, const WallClock& wallClock,
                                   std::function<std::int64_t()> monotonicMs, std::filesystem::path workDir,
                                   const PerChannel<ChannelView*>& views, QObject* parent)
    : QObject(parent),
      wallClock_(wallClock),
      workDir_(std::move(workDir)),
      serial_(workDir_),
      pipeline_(std::make_unique<ReadingPipeline>(timers, views, wallClock, monotonicMs)),
      supervisor_(std::make_unique<PortSupervisor>(timers, std::move(monotonicMs), wallClock, [this] { return reopen(); })),
      syncTimer_(timers.createTimer("记录同步"), [this] {
          // While a writer exists the store belongs to its thread, so the sync is requested there.
          // Otherwise this thread commits and syncs the store itself.
          if (writer_) {
              writer_->requestSync();
          } else if (record_) {
              record_->commit();
              record_->sync();
          }
          if (forwarder_) forwarder_->saveProgress();
      }) {
    // The listeners' order: see the class comment.
    pipeline_->addListener(*supervisor_);
    pipeline_->addListener(recordSlot_);
    pipeline_->setReadPending([this] { serial_.readPending(); });
    connect(&serial_, &SerialLink::bytesReceived, this, [this](const QByteArray& bytes) {
        pipeline_->feed(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
    });
    connect(&serial_, &SerialLink::pacedChanged, this, [this](bool paced) { pipeline_->holdQuietTimer(paced); });
    connect(&serial_, &SerialLink::lost, this, [this] {
        // The pipeline learns of the end first, before the supervisor can call back into reopen()
        // and reset the framing.
        pipeline_->lineEnded();
        supervisor_->lost();
    });
}

AcquisitionChain::~AcquisitionChain() {
    syncTimer_ = {};  // before the record it syncs goes
    // The writer and the listener are declared after the pipeline and so are destroyed before it;
    // the slot's raw pointer must not outlive them.
    recordSlot_.fill(nullptr);
    // The port closes as the members go; nothing it says may reach the supervisor then.
    disconnect(&serial_, nullptr, this, nullptr);
}

OpenOutcome AcquisitionChain::reopen() {
    // A half frame from before the gap must not be finished by bytes from after it.
    pipeline_->resetFraming();
    return serial_.open();
}

OpenOutcome AcquisitionChain::openChosenPort() {
    const OpenOutcome outcome = reopen();
    // The supervisor is told of a failed or absent port as well, not only of an opened one.
    supervisor_->chosen(outcome);
    return outcome;
}

std::string AcquisitionChain::portLabel() const {
    return serial_.hasDevice() ? std::string() : portName(serial_.portNumber());
}

Recovery AcquisitionChain::openRecord(RecordWriting writing) {
    // A second call leaves the running session alone and has nothing to report.
    if (record_) return {};
    record_ = std::make_unique<RecordStore>(workDir_);
    const WallTime now = wallClock_.now();
    record_->open(now.utcMs);
    // Recovery comes before startSession(), so the session it closes cannot be the one this run is
    // about to start.
    Recovery recovery = record_->recover(now.utcMs);
    record_->startSession({now.utcMs, hostName(), CLOCKTEST_VERSION, portLabel(),
                           serial_.devicePath(serial_.portNumber()).toStdString()});
    if (writing == RecordWriting::OwnThread) {
        writer_ = std::make_unique<RecordWriter>(*record_, wallClock_);
        // The slot is filled only once the session has started, so no reading reaches the record
        // without one.
        recordSlot_.fill(writer_.get());
    } else {
        recordListener_ = std::make_unique<RecordListener>(*record_, wallClock_);
        recordSlot_.fill(recordListener_.get());
    }
    syncTimer_.setPeriod(kSyncMs);
    return recovery;
}

bool AcquisitionChain::commitRecord() {
    // Without a writer the commit happens here and now; with no record at all there is nothing to
    // wait for, which counts as success.
    if (!writer_) return !record_ || record_->commit();
    if (writer_->commitBefore(commitWait_)) return true;
    qCWarning(lcRecord) << "the record's writer took over" << commitWait_.count()
                        << "ms to commit; the window shows readings it has not committed yet";
    return false;
}

RecordWriter::State AcquisitionChain::recordState() const {
    // The writer's own account is used, since its thread may be busy with the store.
    if (writer_) return writer_->state();
    if (!record_) return {};
    return {record_->status(), record_->sessionId(), record_->lastSeq()};
}

void AcquisitionChain::endRecord() {
    if (!record_) return;
    // Stopped first, so that no periodic sync runs once the session is closed.
    syncTimer_.setPeriod(0);
    if (writer_) {
        // The writer commits what is queued as it stops; the store is this thread's again.
        recordSlot_.fill(nullptr);
        writer_.reset();
    }
    // Commits what the same-thread listener holds, then closes the session.
    record_->endSession(wallClock_.now().utcMs);
    if (forwarder_) {
        // Stopped before saving, so the progress written is the final one.
        forwarder_->stop();
        forwarder_->saveProgress();
    }
}

void AcquisitionChain::startForwarding(std::optional<CentralSettings> settings) {
    // Noted before the checks below, so a named server shows as configured even when nothing can
    // be forwarded. A later call does not replace a forwarder that already exists.
    forwardingConfigured_ = settings.has_value();
    if (!settings || forwarder_ || !record_ || !recordState().status.recording) return;
    forwarder_ = std::make_unique<CentralForwarder>(std::move(*settings), recordFile());
    forwarder_->start();
}

}  // namespace clocktest
