#pragma once

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUrl>
#include <QStringList>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/serial_link.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "display/log_box.h"
#include "support/virtual_clock.h"

namespace clocktest::testing {

struct SteppingWallClock : WallClock {
    LocalTime time{10, 4, 33};
    LocalTime now() const override { return time; }
};

// The real window and program on a virtual clock, in a scratch working directory,
// with message boxes recorded instead of shown.
struct AppRig {
    QTemporaryDir dir;
    VirtualClock clock;
    SteppingWallClock wall;
    QStringList messages;
    // The save dialog's answers, one per save: a file name, or "" for cancel.
    QStringList dialogAnswers;
    QStringList dialogShownWith;          // the name the dialog held when it opened
    std::function<void()> whileDialogOpen;  // what happens while the dialog is modal
    QList<QUrl> openedUrls;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<ClockTestApp> app;
    QElapsedTimer realTime;
    std::int64_t realTimeFollowed = 0;

    // limits: the four limit files written as "field1|field2"; empty: none.
    explicit AppRig(bool withDefaultLimits = true) {
        if (withDefaultLimits) {
            writeLimit("sx00.edb", "PPM", "20");
            writeLimit("sx01.edb", "S/D", "1.7");
            writeLimit("sx02.edb", "S/M", "52");
            writeLimit("sxx.edb", "S/D", "1.7");
        }
        QDir(dir.path()).mkdir(QStringLiteral("program"));
        window = std::make_unique<MainWindow>();
        app = std::make_unique<ClockTestApp>(
            *window, AppServices{clock, wall, [this](const QString& m) { messages << m; }, path(), programDir(),
                                 [this](const QString& current) {
                                     dialogShownWith << current;
                                     if (whileDialogOpen) whileDialogOpen();
                                     return dialogAnswers.isEmpty() ? QString() : dialogAnswers.takeFirst();
                                 },
                                 [this](const QUrl& url) { openedUrls << url; }, [this] { return clock.now(); }});
    }

    // For tests on a real line (a pseudo-terminal): moves the virtual clock on by the
    // real time since the last call, so that the line's pauses show as they happen.
    void followRealTime() {
        if (!realTime.isValid()) realTime.start();
        const std::int64_t now = realTime.elapsed();
        clock.advance(now - realTimeFollowed);
        realTimeFollowed = now;
    }

    std::filesystem::path path() const { return dir.path().toStdString(); }
    QString programDir() const { return dir.filePath(QStringLiteral("program")); }

    void writeLimit(const std::string& file, const std::string& mode, const std::string& limit) {
        std::ofstream(path() / file) << "[record]\nfield1=" << mode << "\nfield2=" << limit << "\n";
    }

    // Bytes from the line, after which the line stays quiet: the pace of a unit on the
    // bench. The assembler is told so at once (a frame is confirmed by the quiet after
    // it), without moving the virtual clock and the window's timers with it.
    void feed(const std::vector<std::uint8_t>& bytes) {
        feedWithoutPause(bytes);
        app->assembler().poll(clock.now() + FrameAssembler::kQuietMs);
    }
    // Bytes from the line with more to follow at once.
    void feedWithoutPause(const std::vector<std::uint8_t>& bytes) {
        app->acceptBytes(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    }
    void frame(int channel, int sign, int count) {
        feed({0xDB, 0xA9, static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(sign),
              static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count & 0xFF)});
    }

    ChannelControls& ch(int k) { return window->channel(k); }
    QString value(int k) { return ch(k).valueBox->text(); }
    QString log(int k) { return ch(k).logBox->text(); }
    static QColor barColour(QFrame* bar) { return bar->autoFillBackground() ? bar->palette().color(QPalette::Window) : QColor(); }
};

}  // namespace clocktest::testing
