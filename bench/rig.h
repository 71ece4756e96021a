#pragma once

// The real window and program as the benchmarks drive them: QTimer-backed timers, the
// system clock, and a scratch working directory holding the factory limit files.

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <filesystem>
#include <memory>
#include <string>

#include "acquisition/serial_link.h"
#include "app/main_window.h"
#include "app/qt_timer.h"
#include "app/startup.h"
#include "display/log_box.h"

namespace clocktest::bench {

inline QByteArray frameBytes(int channel, int sign, int count) {
    const char bytes[6] = {'\xDB', '\xA9', static_cast<char>(channel), static_cast<char>(sign),
                           static_cast<char>(count >> 8), static_cast<char>(count & 0xFF)};
    return QByteArray(bytes, 6);
}

// What a log box holds after `lines` readings: lines as the program writes them.
inline QString logOfLines(int lines) {
    const QString line = QStringLiteral(" 14:30:2..-150.3 S ×\r\n");
    QString text;
    text.reserve(line.size() * lines);
    for (int i = 0; i < lines; ++i) text += line;
    return text;
}

// The real window and ClockTestApp after start-up (mode S/D, limit 1.7 s loaded).
struct AppRig {
    QTemporaryDir dir;
    QtTimerFactory timers;  // outlives the program, whose panels its timers call
    SystemWallClock wall;
    QStringList messages;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<ClockTestApp> app;

    AppRig() {
        for (const char* name : {"sx00.edb", "sx01.edb", "sx02.edb", "sxx.edb"})
            QFile::copy(QStringLiteral(CLOCKTEST_DATA_DIR "/") + QLatin1String(name), dir.filePath(QLatin1String(name)));
        window = std::make_unique<MainWindow>();
        app = std::make_unique<ClockTestApp>(
            *window, AppServices{timers, wall, [this](const QString& m) { messages << m; }, dir.path().toStdString(),
                                 dir.path(), {}, {}});
    }

    // The start-up steps with COM3 linked to `port`; /dev/null never opens as a serial
    // port, so the program then gets bytes only from the benchmark.
    void start(const std::string& port = "/dev/null") {
        std::filesystem::create_symlink(port, path() / "COM3");
        app->windowCreated();
    }

    std::filesystem::path path() const { return dir.path().toStdString(); }
    LogBox& log(int k) { return *window->channel(k).logBox; }
};

}  // namespace clocktest::bench
