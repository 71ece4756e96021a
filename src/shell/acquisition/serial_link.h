// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QObject>
#include <QSerialPort>
#include <filesystem>
#include <string>

#include "core/acquisition/port_fault.h"
#include "core/acquisition/port_supervisor.h"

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
class SerialLink final : public QObject {
    Q_OBJECT
public:
    static constexpr int kBaudRate = 115200;

    explicit SerialLink(std::filesystem::path workDir, QObject* parent = nullptr);

    int portNumber() const { return portNumber_; }
    void setPortNumber(int n);  // 1 to 6
    // A device named outright (the headless recorder's --device): opened from now on
    // instead of whatever a COMn item maps to.
    void setDevice(std::filesystem::path device) { device_ = std::move(device); }
    bool hasDevice() const { return !device_.empty(); }
    // Closes the port if open and opens it again with the current number.
    OpenOutcome open();
    bool isOpen() const { return port_.isOpen(); }
    // Emits at once whatever the device holds, as the next readyRead would.
    void readPending();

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

private:
    void onReadyRead();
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
};

}  // namespace clocktest
