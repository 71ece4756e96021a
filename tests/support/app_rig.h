// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The real window and program in a scratch working directory, for tests and benchmarks:
// AppRig runs on a virtual clock with a fixed wall clock and records message boxes and
// save dialogs; RealTimeAppRig runs on QTimers and the system clock.

#include <QApplication>
#include <QByteArray>
#include <QColor>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QElapsedTimer>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/acquisition/serial_link.h"
#include "shell/app/clock_test_app.h"
#include "shell/app/main_window.h"
#include "shell/time/qt_timer.h"
#include "shell/display/log_box.h"
#include "support/frames.h"
#include "support/virtual_clock.h"

namespace clocktest::testing {

struct SteppingWallClock : WallClock {
    LocalTime time{10, 4, 33};
    WallTime now() const override { return WallTime::fromLocal(time); }
};

template <class Timers, class Wall>
struct BasicAppRig {
    QTemporaryDir dir;
    Timers clock;  // outlives the program, whose panels its timers call
    Wall wall;
    QStringList messages;
    // The save dialog's answers, one per save: a file name, or "" for cancel.
    QStringList dialogAnswers;
    QStringList dialogShownWith;            // the name the dialog held when it opened
    std::function<void()> whileDialogOpen;  // what happens while the dialog is modal
    QList<QUrl> openedUrls;
    // The report's save dialog and the serial-pattern dialog: one answer per opening;
    // none left is a cancel.
    QStringList reportAnswers;
    QList<std::optional<QString>> patternAnswers;
    // The study dialog: one answer per opening (none left is a cancel), and what each
    // opening offered.
    QList<StudyRequest> studyAnswers;
    QList<StudyDefaults> studyOffered;
    // The serial devices the program finds; none unless a test puts some here.
    std::vector<SerialDevice> devices;
    // The central server the program forwards to, read at start(); none unless a test
    // names one (the machine's own settings never reach a test).
    std::optional<CentralSettings> central;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<ClockTestApp> app;
    QElapsedTimer realTime;
    std::int64_t realTimeFollowed = 0;

    // The CSV export dialog's answers, as dialogAnswers.
    QStringList exportAnswers;
    // Answers to "save the typed notes?" on closing (DontSave when none is left) and to
    // "restore them?" at start (no when none is left), and the channels each was asked for.
    QList<NotesAnswer> notesAnswers;
    QList<bool> restoreAnswers;
    QList<std::vector<int>> notesAskedFor;
    QList<std::vector<int>> restoreAskedFor;
    bool keepRecord = true;
    // Time that passed while the program stood still (SIGSTOP): its monotonic clock moves,
    // no timer fires.
    std::int64_t stoppedMs = 0;

    // withDefaultLimits: the four factory limit files (20 PPM, 1.7 S/D, 52 S/M) are there.
    // workDir: an existing working directory to start in (a restart after a crash) instead
    // of a fresh scratch one. record: off only to measure what the record costs.
    // settings: the text of the settings file the program finds, if any.
    explicit BasicAppRig(bool withDefaultLimits = true, std::filesystem::path workDir = {}, bool record = true,
                         const std::string& settings = {})
        : keepRecord(record), workDir_(std::move(workDir)) {
        if (!settings.empty()) std::ofstream(configFile()) << settings;
        if (withDefaultLimits && !std::filesystem::exists(path() / "sxx.edb")) {
            writeLimit("sx00.edb", "PPM", "20");
            writeLimit("sx01.edb", "S/D", "1.7");
            writeLimit("sx02.edb", "S/M", "52");
            writeLimit("sxx.edb", "S/D", "1.7");
        }
        std::filesystem::create_directories(path() / "program");
        window = std::make_unique<MainWindow>();
        AppServices services{clock,
                             wall,
                             [this](const QString& m) { messages << m; },
                             path(),
                             path() / "program",
                             [this](const QString& current) {
                                 dialogShownWith << current;
                                 if (whileDialogOpen) whileDialogOpen();
                                 return dialogAnswers.isEmpty() ? QString() : dialogAnswers.takeFirst();
                             },
                             [this](const QUrl& url) { openedUrls << url; }};
        if constexpr (requires { clock.now(); }) services.monotonicMs = [this] { return clock.now() + stoppedMs; };
        services.listDevices = [this] { return devices; };
        services.chooseExportFile = [this](const QString&) {
            return exportAnswers.isEmpty() ? QString() : exportAnswers.takeFirst();
        };
        services.keepRecord = keepRecord;
        services.centralSettings = [this] { return central; };
        services.configFile = configFile();
        services.chooseReportFile = [this](const QString&) {
            return reportAnswers.isEmpty() ? QString() : reportAnswers.takeFirst();
        };
        services.editSerialPattern = [this](const QString&) -> std::optional<QString> {
            return patternAnswers.isEmpty() ? std::nullopt : patternAnswers.takeFirst();
        };
        services.askStudy = [this](const StudyDefaults& offered) -> std::optional<StudyRequest> {
            studyOffered << offered;
            if (studyAnswers.isEmpty()) return std::nullopt;
            return studyAnswers.takeFirst();
        };
        services.askUnsavedNotes = [this](const std::vector<int>& channels) {
            notesAskedFor << channels;
            return notesAnswers.isEmpty() ? NotesAnswer::DontSave : notesAnswers.takeFirst();
        };
        services.askRestoreNotes = [this](const std::vector<int>& channels) {
            restoreAskedFor << channels;
            return !restoreAnswers.isEmpty() && restoreAnswers.takeFirst();
        };
        app = std::make_unique<ClockTestApp>(*window, std::move(services));
    }

    // The program's monotonic clock: the virtual one, or the system's.
    std::int64_t monotonicNow() {
        if constexpr (requires { clock.now(); })
            return clock.now() + stoppedMs;
        else
            return steadyMs();
    }

    // For tests on a real line (a pseudo-terminal): moves the virtual clock on by the
    // real time since the last call, so that the line's pauses show as they happen.
    void followRealTime() {
        if (!realTime.isValid()) realTime.start();
        const std::int64_t now = realTime.elapsed();
        clock.advance(now - realTimeFollowed);
        realTimeFollowed = now;
    }

    // Serves events until done() holds or ms pass. On the virtual clock, time follows the
    // real one meanwhile, so that a pause on a real line (which confirms the frame before
    // it) is seen as it happens.
    template <typename Pred>
    bool serveUntil(Pred done, int ms = 5000) {
        QDeadlineTimer deadline(ms);
        const auto follow = [this] {
            if constexpr (requires { clock.advance(0); }) followRealTime();
        };
        follow();
        while (!done() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            follow();
        }
        return done();
    }

    std::filesystem::path path() const { return workDir_.empty() ? std::filesystem::path(dir.path().toStdString()) : workDir_; }
    QString programDir() const { return QString::fromStdString((path() / "program").string()); }
    std::filesystem::path configFile() const { return path() / "clocktest.conf"; }

    void writeLimit(const std::string& file, const std::string& mode, const std::string& limit) {
        std::ofstream(path() / file) << "[record]\nfield1=" << mode << "\nfield2=" << limit << "\n";
    }

    // The start-up steps with COM3 linked to `port`; /dev/null never opens as a serial
    // port, so the program then gets bytes only from the caller.
    void start(const std::string& port = "/dev/null") {
        std::filesystem::create_symlink(port, path() / "COM3");
        app->windowCreated();
    }

    // Bytes from the line, after which the line stays quiet: the pace of a unit on the
    // bench. The pipeline is told so at once (a frame is confirmed by the quiet after it),
    // without moving the virtual clock and the window's timers with it.
    void feed(const std::uint8_t* data, std::size_t size) {
        feedWithoutPause(data, size);
        // As the line's quiet deadline passes (a large chunk, taken for a backlog, has a
        // later one).
        if (const auto deadline = app->pipeline().assembler().deadlineMs()) app->pipeline().settle(*deadline);
    }
    void feed(const std::vector<std::uint8_t>& bytes) { feed(bytes.data(), bytes.size()); }
    void feed(const QByteArray& bytes) {
        feed(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
    }
    // Bytes from the line with more to follow at once.
    void feedWithoutPause(const std::uint8_t* data, std::size_t size) { app->pipeline().feed(data, size); }
    void feedWithoutPause(const std::vector<std::uint8_t>& bytes) { feedWithoutPause(bytes.data(), bytes.size()); }
    void frame(int channel, int sign, int count) {
        const auto bytes = frameBytes(channel, sign, count);
        feed(bytes.data(), bytes.size());
    }

    ChannelControls& ch(int k) { return window->channel(k); }
    LogBox& logBox(int k) { return *window->channel(k).logBox; }
    // What channel k's value box shows at the next paint (it takes the newest value then).
    QString value(int k) {
        app->showValues();
        return ch(k).valueBox->text();
    }
    QString log(int k) { return ch(k).logBox->text(); }
    std::filesystem::path workDir_;

    static QColor barColour(QFrame* bar) {
        return bar->autoFillBackground() ? bar->palette().color(QPalette::Window) : QColor();
    }
};

using AppRig = BasicAppRig<VirtualClock, SteppingWallClock>;
using RealTimeAppRig = BasicAppRig<QtTimerFactory, SystemWallClock>;

// What a log box holds after `lines` readings: lines as the program writes them.
inline QString logOfLines(int lines) {
    const QString line = QStringLiteral(" 14:30:2..-150.3 S ×\r\n");
    QString text;
    text.reserve(line.size() * lines);
    for (int i = 0; i < lines; ++i) text += line;
    return text;
}

inline QByteArray frameByteArray(int channel, int sign, int count) {
    const auto bytes = frameBytes(channel, sign, count);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// A scanner: it types a code into whatever has the focus, key by key, and ends with Enter.
inline void scanToFocus(QWidget& window, const QString& code) {
    QWidget* target = window.focusWidget();
    if (!target) return;
    for (const QChar c : code) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &press);
        QApplication::sendEvent(target, &release);
    }
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(window.focusWidget(), &enter);
}

// The same into channel k's serial field, which the operator clicked first.
inline void scanInto(QWidget& window, int channel, const QString& code) {
    QLineEdit* field = window.findChild<QLineEdit*>(QStringLiteral("序列号%1").arg(channel));
    if (!field) return;
    field->setFocus(Qt::MouseFocusReason);
    field->selectAll();
    scanToFocus(window, code);
}

}  // namespace clocktest::testing
