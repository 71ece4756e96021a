#include "acquisition/serial_link.h"

#include "acquisition/port_names.h"

namespace clocktest {

SerialLink::SerialLink(std::filesystem::path workDir, QObject* parent)
    : QObject(parent), workDir_(std::move(workDir)), port_(this) {
    port_.setObjectName(QStringLiteral("端口"));
    connect(&port_, &QSerialPort::readyRead, this, &SerialLink::onReadyRead);
    connect(&port_, &QSerialPort::errorOccurred, this, &SerialLink::onError);
}

void SerialLink::setPortNumber(int n) {
    if (n >= 1 && n <= 6) portNumber_ = n;
}

QString SerialLink::devicePath(int n) const {
    return QString::fromStdString(portDevicePath(workDir_, n).string());
}

bool SerialLink::open() {
    if (port_.isOpen()) port_.close();
    port_.setPortName(devicePath(portNumber_));
    port_.setBaudRate(kBaudRate);
    port_.setDataBits(QSerialPort::Data8);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setParity(QSerialPort::NoParity);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    const bool ok = port_.open(QIODevice::ReadOnly);
    lastError_ = ok ? QString() : port_.errorString();
    port_.clearError();
    emit stateChanged();
    return ok;
}

void SerialLink::readPending() {
    // A zero timeout only looks: it reads what is there and emits readyRead, never waits.
    if (!port_.isOpen()) return;
    if (!port_.waitForReadyRead(0) && port_.error() == QSerialPort::TimeoutError) port_.clearError();
}

void SerialLink::onReadyRead() {
    const QByteArray bytes = port_.readAll();
    if (!bytes.isEmpty() && sink_) sink_(bytes);
}

void SerialLink::onError(QSerialPort::SerialPortError error) {
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError || !port_.isOpen()) return;
    // A vanished device (adapter unplugged, pty closed) keeps signalling readiness and
    // failing every read; closing it is what stops a busy loop. Choosing the port again
    // reopens it.
    lastError_ = port_.errorString();
    port_.close();
    port_.clearError();
    emit stateChanged();
}

}  // namespace clocktest
