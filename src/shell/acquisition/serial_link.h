// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QObject>
#include <QSerialPort>
#include <filesystem>

namespace clocktest {

// Opening, closing, errors and re-synchronisation of the port: `journalctl` or the
// terminal shows them (QT_LOGGING_RULES="clocktest.port.debug=true" for every detail).
Q_DECLARE_LOGGING_CATEGORY(lcPort)

// The serial port the test unit is attached to: 115200 baud, 8 data bits, 1 stop bit,
// no parity. It only reads and emits what it read, in arrival order, on the
// user-interface thread. A port that cannot be opened, or that vanishes while open,
// simply delivers nothing until it is opened again; the program does not stop or retry.
class SerialLink final : public QObject {
    Q_OBJECT
public:
    static constexpr int kBaudRate = 115200;

    explicit SerialLink(std::filesystem::path workDir, QObject* parent = nullptr);

    int portNumber() const { return portNumber_; }
    void setPortNumber(int n);  // 1 to 6
    // Closes the port if open and opens it again with the current number.
    bool open();
    bool isOpen() const { return port_.isOpen(); }

    QString devicePath(int n) const;
    // Why the port is not open, in the system's words ("" while open or never tried).
    QString lastError() const { return lastError_; }

signals:
    void bytesReceived(const QByteArray& bytes);
    void stateChanged();

private:
    void onReadyRead();
    void onError(QSerialPort::SerialPortError error);

    std::filesystem::path workDir_;
    QSerialPort port_;
    int portNumber_;
    QString lastError_;
};

}  // namespace clocktest
