// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/acquisition/serial_link.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include "core/acquisition/port_lock.h"
#include "core/acquisition/port_names.h"
#include "core/acquisition/serial_devices.h"
#include "shell/time/qt_timer.h"
#include "shell/display/file_names.h"
#include "shell/display/look.h"

namespace clocktest {

Q_LOGGING_CATEGORY(lcPort, "clocktest.port", QtInfoMsg)

namespace {

// QSerialPort's error kinds in plain Chinese, for the cases the system's reason does not
// refine (its own errorString is the system's English).
std::string serialErrorText(QSerialPort::SerialPortError error) {
    switch (error) {
    case QSerialPort::DeviceNotFoundError: return QCoreApplication::translate("clocktest::SerialLink", "找不到设备").toStdString();
    case QSerialPort::PermissionError: return QCoreApplication::translate("clocktest::SerialLink", "没有权限或设备正被占用").toStdString();
    case QSerialPort::OpenError: return QCoreApplication::translate("clocktest::SerialLink", "已经打开").toStdString();
    case QSerialPort::NotOpenError: return QCoreApplication::translate("clocktest::SerialLink", "没有打开").toStdString();
    case QSerialPort::WriteError: return QCoreApplication::translate("clocktest::SerialLink", "写出错").toStdString();
    case QSerialPort::ReadError: return QCoreApplication::translate("clocktest::SerialLink", "读出错").toStdString();
    case QSerialPort::ResourceError: return QCoreApplication::translate("clocktest::SerialLink", "设备不可用（可能已拔出）").toStdString();
    case QSerialPort::UnsupportedOperationError: return QCoreApplication::translate("clocktest::SerialLink", "设备不支持串口设置").toStdString();
    case QSerialPort::TimeoutError: return QCoreApplication::translate("clocktest::SerialLink", "超时").toStdString();
    case QSerialPort::NoError:
    case QSerialPort::UnknownError: break;
    }
    return QCoreApplication::translate("clocktest::SerialLink", "原因不明").toStdString();
}

std::string processList(const std::vector<ProcessInfo>& processes) {
    std::string text;
    for (const ProcessInfo& p : processes)
        text += (text.empty() ? std::string() : QCoreApplication::translate("clocktest::SerialLink", "、").toStdString()) +
                describeProcess(p);
    return text;
}

}  // namespace

SerialLink::SerialLink(std::filesystem::path workDir, Timer* pace, QObject* parent)
    : QObject(parent),
      workDir_(std::move(workDir)),
      port_(this),
      portNumber_(kStartPort),
      ownPace_(pace ? nullptr : std::make_unique<QtTimer>(nullptr, "读口")),
      pace_(pace ? *pace : *ownPace_) {
    port_.setObjectName(QStringLiteral("端口"));
    connect(&port_, &QSerialPort::readyRead, this, &SerialLink::onReadyRead);
    connect(&port_, &QSerialPort::errorOccurred, this, &SerialLink::onError);
    pace_.setHandler([this] { onPace(); });
}

SerialLink::~SerialLink() {
    // A timer handed in may outlive the link.
    pace_.setPeriod(0);
    pace_.setHandler({});
}

void SerialLink::setPortNumber(int n) {
    if (isPortNumber(n)) portNumber_ = n;
}

std::filesystem::path SerialLink::deviceOf(int n) const { return hasDevice() ? device_ : portDevicePath(workDir_, n); }

QString SerialLink::devicePath(int n) const { return displayPath(deviceOf(n)); }

QString SerialLink::lastError() const { return fromUtf8(portFaultText(fault_, faultDetail_)); }

OpenOutcome SerialLink::fail(PortFault fault, std::string detail, const QString& systemText) {
    fault_ = fault;
    faultDetail_ = std::move(detail);
    noUart_ = false;
    const QString line = QStringLiteral("COM%1 did not open %2 - %3").arg(portNumber_).arg(devicePath(portNumber_), systemText);
    if (line != lastLogged_) qCWarning(lcPort).noquote() << line;
    lastLogged_ = line;
    emit stateChanged();
    return fault == PortFault::NotFound ? OpenOutcome::Absent : OpenOutcome::Failed;
}

OpenOutcome SerialLink::open() {
    if (port_.isOpen()) {
        endBatching();
        port_.close();
        qCInfo(lcPort) << "closed" << port_.portName();
    }
    std::error_code ec;
    const std::filesystem::path node = std::filesystem::canonical(deviceOf(portNumber_), ec);
    if (ec) {
        const bool absent = ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
        return fail(absent ? PortFault::NotFound : PortFault::Failed, absent ? std::string() : systemErrorText(ec.value()),
                    QString::fromStdString(ec.message()));
    }

    // A lock left by an instance that was killed would keep the port shut for good.
    const LockState lock = checkPortLock(node.string());
    if (lock.kind == LockState::Kind::Held) return fail(PortFault::Locked, lockText(lock), "locked");
    if (lock.kind == LockState::Kind::Stale) {
        if (!lock.removed) return fail(PortFault::StaleLock, lockText(lock), "stale lock kept");
        qCInfo(lcPort).noquote() << "removed the stale lock" << QFile::decodeName(lock.file.c_str());
    }

    // The device node itself: its name survives QString even where the COMn link's folder
    // is not UTF-8, and its lock is the one every program on the device takes.
    port_.setPortName(displayPath(node));
    port_.setBaudRate(kBaudRate);
    port_.setDataBits(QSerialPort::Data8);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setParity(QSerialPort::NoParity);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    if (!port_.open(QIODevice::ReadOnly)) {
        const QSerialPort::SerialPortError error = port_.error();
        const QString systemText = port_.errorString();
        port_.clearError();
        switch (error) {
        case QSerialPort::DeviceNotFoundError: return fail(PortFault::NotFound, {}, systemText);
        case QSerialPort::PermissionError: {
            if (::access(node.c_str(), R_OK) != 0) return fail(PortFault::NoAccess, {}, systemText);
            const LockState again = checkPortLock(node.string());
            if (again.kind == LockState::Kind::Held) return fail(PortFault::Locked, lockText(again), systemText);
            return fail(PortFault::Busy, processList(processesUsing(node.string())), systemText);
        }
        case QSerialPort::UnsupportedOperationError: return fail(PortFault::NotSerial, {}, systemText);
        default: return fail(PortFault::Failed, serialErrorText(error), systemText);
        }
    }
    fault_ = PortFault::None;
    faultDetail_.clear();
    lastLogged_.clear();
    batchRefused_ = false;
    noUart_ = onBoardUart(node.string()) == UartPresence::Absent;
    qCInfo(lcPort).noquote() << QStringLiteral("COM%1").arg(portNumber_) << "opened" << port_.portName()
                             << (noUart_ ? "(no UART behind it)" : "");
    emit stateChanged();
    return OpenOutcome::Opened;
}

void SerialLink::readPending() {
    if (port_.isOpen()) drain();
}

qint64 SerialLink::drain() {
    // What QSerialPort read before is older than anything still in the kernel.
    const QByteArray buffered = port_.readAll();
    // Taking its buffer lets QSerialPort listen again; while the line is read in batches
    // it must not. Otherwise its notifier is its own business.
    if (batching_) quietNotifier(true);
    qint64 total = buffered.size();
    if (!buffered.isEmpty()) emit bytesReceived(buffered);
    // The rest is read here, straight from the descriptor (opened non-blocking, VMIN 0:
    // a read finds what waits, or returns 0 at once). Each read is handed on as read: a
    // read that fills the terminal's buffer tells the pipeline a backlog waits behind it.
    char chunk[4096];
    while (port_.isOpen()) {
        const ssize_t n = ::read(static_cast<int>(port_.handle()), chunk, sizeof chunk);
        if (n > 0) {
            total += n;
            emit bytesReceived(QByteArray(chunk, static_cast<qsizetype>(n)));
            continue;
        }
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) break;
        if (errno == EINTR) continue;
        // What was read before the failure has been handed on already.
        readError_ = qt_error_string(errno);
        onError(QSerialPort::ResourceError);
        break;
    }
    return total;
}

bool SerialLink::deviceAnswers() const {
    // A device that has gone (an adapter pulled, the other end of a pseudo-terminal
    // closed) is hung up: poll() says so at once.
    pollfd p{static_cast<int>(port_.handle()), POLLIN, 0};
    if (::poll(&p, 1, 0) < 0) return false;
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

bool SerialLink::quietNotifier(bool quiet) {
    // QSerialPort wakes the program through the read notifier it keeps as its child; it
    // has no setting for waking less often. The terminal's own setting for that (VMIN)
    // cannot be used: QSerialPort reads when its notifier fires, and when a paced read
    // had already taken the bytes in the same pass of the event loop, its read found
    // none, failed with EAGAIN (with VMIN above 0) and the port was closed as if the
    // device had gone, losing what came meanwhile. With VMIN 0 such a read returns 0
    // and QSerialPort lets it be.
    bool found = false;
    for (QSocketNotifier* n : port_.findChildren<QSocketNotifier*>()) {
        if (n->type() != QSocketNotifier::Read) continue;
        found = true;
        if (n->isEnabled() == quiet) n->setEnabled(!quiet);
    }
    return found;
}

void SerialLink::setBatching(bool on) {
    if (on == batching_ || (on && batchRefused_)) return;
    endBatching();
    if (!port_.isOpen()) return;
    if (!quietNotifier(on)) {
        // The port is still read, a wake a chunk, and not asked again until it is reopened.
        batchRefused_ = true;
        qCWarning(lcPort).noquote() << port_.portName() << "reads without batching: no read notifier found";
        return;
    }
    batching_ = on;
    if (on) {
        pace_.setPeriod(kPaceMs);
        emit pacedChanged(true);
    }
}

void SerialLink::endBatching() {
    pace_.setPeriod(0);
    const bool was = batching_;
    if (batching_ && port_.isOpen()) quietNotifier(false);
    batching_ = false;
    emptyReads_ = 0;
    if (was) emit pacedChanged(false);
}

void SerialLink::onPace() {
    if (!port_.isOpen()) {
        endBatching();
        return;
    }
    if (drain() > 0) emptyReads_ = 0;
    else if (++emptyReads_ >= kIdleReads) setBatching(false);
}

void SerialLink::onReadyRead() {
    const QByteArray bytes = port_.readAll();
    if (bytes.isEmpty()) return;
    emit bytesReceived(bytes);
    // The line is talking: from now on it is read in batches until it falls idle.
    emptyReads_ = 0;
    if (!port_.isOpen()) return;
    if (batching_)
        quietNotifier(true);  // QSerialPort listened again after a read of its buffer
    else
        setBatching(true);
}

void SerialLink::onError(QSerialPort::SerialPortError error) {
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError || !port_.isOpen()) return;
    const bool readFailed = error == QSerialPort::ResourceError || error == QSerialPort::ReadError;
    if (readFailed && readError_.isEmpty() && deviceAnswers()) {
        // QSerialPort was woken for bytes that a read earlier in the same pass of the
        // event loop (a paced read, or one before a paint) had already taken, and its
        // read found none (EAGAIN, reported as a resource error, or as a read error when
        // a later call changed errno): nothing is wrong with the device. Taken for a
        // failure, the port was closed and what came until it opened again was lost.
        // QSerialPort stopped listening; it listens again unless the line is being read
        // in batches, and what waits now is read at once (a real failure shows there).
        qCDebug(lcPort).noquote() << port_.portName() << "woken for bytes already read; kept open";
        port_.clearError();
        quietNotifier(batching_);
        drain();
        return;
    }
    // A vanished device (adapter unplugged, pty closed) keeps signalling readiness and
    // failing every read; closing it is what stops a busy loop.
    fault_ = PortFault::Vanished;
    faultDetail_ = serialErrorText(error);
    noUart_ = false;
    // What QSerialPort had read before the failure is handed on first: the last readings
    // before an adapter is pulled are as real as any other, and close() would throw its
    // buffer away. (What still waited in the kernel is gone already: a hang-up flushes the
    // terminal's queues, and the closed device reads as end of file.)
    const QByteArray rest = port_.readAll();
    const QString reason = readError_.isEmpty() ? port_.errorString() : readError_;
    readError_.clear();
    qCWarning(lcPort).noquote() << port_.portName() << "failed and was closed -" << reason
                                << QStringLiteral("(%1 bytes read before it handed on)").arg(rest.size());
    if (!rest.isEmpty()) emit bytesReceived(rest);
    endBatching();
    port_.close();
    port_.clearError();
    emit lost();
    emit stateChanged();
}

}  // namespace clocktest
