// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QObject>
#include <QSerialPort>
#include <filesystem>
#include <memory>
#include <string>

#include "core/acquisition/port_fault.h"
#include "core/acquisition/port_supervisor.h"
#include "core/time/timer.h"

namespace clocktest {

// Opening, closing, errors and re-synchronisation of the port: `journalctl` or the
// terminal shows them (QT_LOGGING_RULES="clocktest.port.debug=true" for every detail).
Q_DECLARE_LOGGING_CATEGORY(lcPort)

// The serial port the test unit is attached to: 115200 baud, 8 data bits, 1 stop bit,
// no parity. It only opens when told, reads and emits what it read, in arrival order, on
// the user-interface thread, and says why it is not open. When to open again is decided
// elsewhere (PortSupervisor).
//
// The COMn link is followed to the device node before opening, so the lock file and
// the exclusive open are the device's own (LCK..ttyUSB0), the ones every other serial
// program checks; opened through the link, two programs could read one port and each
// lose the other's frames.
//
// The line is taken in batches while it is busy. Woken for every frame (1 920 a second at
// the full rate) the program would spend most of its time waking; instead, once bytes
// come, QSerialPort's read notifier is switched off and the link reads whatever has come
// every kPaceMs, and whenever readPending() asks (before each paint of the window). So a
// byte is read at most kPaceMs (ms) after it is readable, plus the time the event loop
// takes to get round to it, as before. A line that has had nothing to say for kIdleReads
// paces wakes the program for its first byte again, so a lone frame after a pause is read
// as it comes. Either way every byte is read, in order.
class SerialLink final : public QObject {
    Q_OBJECT
public:
    static constexpr int kBaudRate = 115200;
    // At the full rate, 46 bytes (7 to 8 frames) a read. Short beside the line's quiet
    // interval (FrameAssembler::kQuietMs, 17 ms) and a screen refresh (16.7 ms).
    static constexpr int kPaceMs = 4;
    // Empty paced reads in a row after which the line counts as idle again (8 ms).
    static constexpr int kIdleReads = 2;

    // pace: the timer that paces the reads of a busy line; the link's own timer on the
    // event loop's real time when none (tests hand in a virtual one).
    explicit SerialLink(std::filesystem::path workDir, Timer* pace = nullptr, QObject* parent = nullptr);
    ~SerialLink() override;

    int portNumber() const { return portNumber_; }
    void setPortNumber(int n);  // 1 to 6
    // A device named outright (the headless recorder's --device): opened from now on
    // instead of whatever a COMn item maps to.
    void setDevice(std::filesystem::path device) { device_ = std::move(device); }
    bool hasDevice() const { return !device_.empty(); }
    // Closes the port if open and opens it again with the current number.
    OpenOutcome open();
    bool isOpen() const { return port_.isOpen(); }
    // Emits at once whatever the device holds, however few bytes: what the kernel holds
    // back for a batch too.
    void readPending();
    // The line is being taken in batches (see above).
    bool batching() const { return batching_; }

    // What item n opens: the device named outright, if any.
    QString devicePath(int n) const;
    // Why the port is not open, in plain Chinese ("" while open or never tried).
    QString lastError() const;
    PortFault fault() const { return fault_; }
    const std::string& faultDetail() const { return faultDetail_; }
    // The open port is an on-board one with no UART behind it.
    bool noUart() const { return noUart_; }

signals:
    void bytesReceived(const QByteArray& bytes);
    void stateChanged();
    // The open port failed and was closed (device gone, unit off).
    void lost();
    // The line is now read every kPaceMs (paced), or again as each byte comes. Paced
    // reads stop after kIdleReads empty ones, 8 ms, well inside the line's quiet interval.
    void pacedChanged(bool paced);

private:
    void onReadyRead();
    void onPace();
    // Reads the port to the end of what it holds now and emits it, if anything; returns
    // the number of bytes.
    qint64 drain();
    // Switches between waking for every byte and waking for a batch.
    void setBatching(bool on);
    // Stops (or restarts) QSerialPort's waking for the bytes that come; false when it has
    // no read notifier to stop.
    bool quietNotifier(bool quiet);
    // The open device is still there (not hung up).
    bool deviceAnswers() const;
    // Forgets the batching of a port that is closing (its settings go with it).
    void endBatching();
    void onError(QSerialPort::SerialPortError error);
    OpenOutcome fail(PortFault fault, std::string detail, const QString& systemText);
    std::filesystem::path deviceOf(int n) const;

    std::filesystem::path workDir_;
    std::filesystem::path device_;
    QSerialPort port_;
    int portNumber_;
    PortFault fault_ = PortFault::None;
    std::string faultDetail_;
    bool noUart_ = false;
    QString lastLogged_;  // a port retried twice a second logs each new reason once
    std::unique_ptr<Timer> ownPace_;
    Timer& pace_;
    bool batching_ = false;
    bool batchRefused_ = false;  // the terminal would not take the batch setting
    int emptyReads_ = 0;
    QString readError_;  // why the link's own read of the descriptor failed
};

}  // namespace clocktest
