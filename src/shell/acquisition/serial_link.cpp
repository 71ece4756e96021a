// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/acquisition/serial_link.h"

#include "core/acquisition/port_names.h"
#include "shell/display/file_names.h"

namespace clocktest {

Q_LOGGING_CATEGORY(lcPort, "clocktest.port", QtInfoMsg)

SerialLink::SerialLink(std::filesystem::path workDir, QObject* parent)
    : QObject(parent), workDir_(std::move(workDir)), port_(this), portNumber_(kStartPort) {
    port_.setObjectName(QStringLiteral("端口"));
    connect(&port_, &QSerialPort::readyRead, this, &SerialLink::onReadyRead);
    connect(&port_, &QSerialPort::errorOccurred, this, &SerialLink::onError);
}

void SerialLink::setPortNumber(int n) {
    if (isPortNumber(n)) portNumber_ = n;
}

QString SerialLink::devicePath(int n) const {
    return displayPath(portDevicePath(workDir_, n));
}

bool SerialLink::open() {
    if (port_.isOpen()) {
        port_.close();
        qCInfo(lcPort) << "closed" << port_.portName();
    }
    port_.setPortName(openableName(portDevicePath(workDir_, portNumber_)));
    port_.setBaudRate(kBaudRate);
    port_.setDataBits(QSerialPort::Data8);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setParity(QSerialPort::NoParity);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    const bool ok = port_.open(QIODevice::ReadOnly);
    lastError_ = ok ? QString() : port_.errorString();
    port_.clearError();
    if (ok)
        qCInfo(lcPort).noquote() << QStringLiteral("COM%1").arg(portNumber_) << "opened" << port_.portName();
    else
        qCWarning(lcPort).noquote() << QStringLiteral("COM%1").arg(portNumber_) << "did not open" << port_.portName()
                                    << "-" << lastError_;
    emit stateChanged();
    return ok;
}

void SerialLink::onReadyRead() {
    const QByteArray bytes = port_.readAll();
    if (!bytes.isEmpty()) emit bytesReceived(bytes);
}

void SerialLink::onError(QSerialPort::SerialPortError error) {
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError || !port_.isOpen()) return;
    // A vanished device (adapter unplugged, pty closed) keeps signalling readiness and
    // failing every read; closing it is what stops a busy loop. Choosing the port again
    // reopens it.
    lastError_ = port_.errorString();
    qCWarning(lcPort).noquote() << port_.portName() << "failed and was closed -" << lastError_;
    port_.close();
    port_.clearError();
    emit stateChanged();
}

}  // namespace clocktest
