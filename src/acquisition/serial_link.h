#pragma once

#include <QObject>
#include <QSerialPort>
#include <filesystem>
#include <functional>

namespace clocktest {

// The serial port the test unit is attached to: 115200 baud, 8 data bits, 1 stop bit,
// no parity. Received bytes are handed on in arrival order on the user-interface thread.
// A port that cannot be opened, or that vanishes while open, simply delivers nothing
// until it is opened again; the program does not stop or retry by itself.
class SerialLink final : public QObject {
    Q_OBJECT
public:
    static constexpr int kBaudRate = 115200;

    explicit SerialLink(std::filesystem::path workDir, QObject* parent = nullptr);

    void setByteSink(std::function<void(const QByteArray&)> sink) { sink_ = std::move(sink); }

    int portNumber() const { return portNumber_; }
    void setPortNumber(int n);  // 1 to 6
    // Closes the port if open and opens it again with the current number.
    bool open();
    bool isOpen() const { return port_.isOpen(); }

    // Hands on at once whatever the device holds, as a readyRead would later.
    void readPending();

    QString devicePath(int n) const;
    // Why the port is not open, in the system's words ("" while open or never tried).
    QString lastError() const { return lastError_; }

signals:
    void stateChanged();

private:
    void onReadyRead();
    void onError(QSerialPort::SerialPortError error);

    std::filesystem::path workDir_;
    QSerialPort port_;
    int portNumber_ = 3;
    QString lastError_;
    std::function<void(const QByteArray&)> sink_;
};

}  // namespace clocktest
