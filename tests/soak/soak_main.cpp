// SPDX-License-Identifier: GPL-3.0-or-later
// clocktest-soak: the real window and program, on the real timers and wall clock, fed by
// the simulated test unit for a given time; then every log is saved as the user would.
//
//   clocktest-soak SECONDS SIM_BINARY DIR [SIM_OPTION]...
//
// DIR becomes the working directory of the program: the factory limit files are put
// there, the simulator links its terminal there as COM3 and writes DIR/counts, and the
// five logs are saved to DIR/logs/ch1.txt .. ch5.txt (the fixed copy goes to
// DIR/program/). On standard output: key=value lines with the memory figures. The
// accounting of lines against frames is left to the caller, from those files.
//
// The simulator starts before the program opens COM3, as a test unit that is already
// running does. Opening the port does not flush its input, so frames sent before the
// program opened it wait in the terminal and are read all the same.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "shell/acquisition/serial_link.h"
#include "shell/app/main_window.h"
#include "shell/app/qt_timer.h"
#include "shell/app/clock_test_app.h"
#include "shell/display/log_box.h"

namespace fs = std::filesystem;
using namespace clocktest;

namespace {

long statusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.starts_with(prefix)) return std::stol(line.substr(prefix.size()));
    return -1;
}

// Lines in all five logs: each ends in a line break, and the empty box is one line.
long long loggedLines(MainWindow& window) {
    long long lines = 0;
    for (int k = 1; k <= kChannelCount; ++k) lines += window.channel(k).logBox->lineCount() - 1;
    return lines;
}

int usageError() {
    std::fprintf(stderr, "usage: clocktest-soak SECONDS SIM_BINARY DIR [SIM_OPTION]...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    if (argc < 4) return usageError();
    const double seconds = std::atof(argv[1]);
    if (!(seconds > 0)) return usageError();
    const QString simBinary = QString::fromLocal8Bit(argv[2]);
    const fs::path dir = fs::absolute(argv[3]);
    QStringList simArgs{QStringLiteral("--link"), QString::fromStdString((dir / "COM3").string()),
                        QStringLiteral("--count-file"), QString::fromStdString((dir / "counts").string())};
    for (int i = 4; i < argc; ++i) simArgs << QString::fromLocal8Bit(argv[i]);

    fs::create_directories(dir / "program");
    fs::create_directories(dir / "logs");
    for (const char* f : {"sx00.edb", "sx01.edb", "sx02.edb", "sxx.edb"})
        if (!fs::exists(dir / f)) fs::copy_file(fs::path(CLOCKTEST_DATA_DIR) / f, dir / f);

    MainWindow window;
    QtTimerFactory timers(&window);
    SystemWallClock wallClock;
    int messages = 0;
    int savingChannel = 0;
    AppServices services{
        timers,
        wallClock,
        [&messages](const QString& text) {
            ++messages;
            std::fprintf(stderr, "clocktest-soak: the program says: %s\n", qPrintable(text));
        },
        dir,
        dir / "program",
        [&](const QString&) {
            return QString::fromStdString((dir / "logs" / ("ch" + std::to_string(savingChannel) + ".txt")).string());
        },
        [](const QUrl&) {},
    };
    ClockTestApp app(window, std::move(services));
    window.show();

    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(simBinary, simArgs);
    QElapsedTimer startWait;
    startWait.start();
    while (!sim.canReadLine() && sim.state() != QProcess::NotRunning && startWait.elapsed() < 10000)
        sim.waitForReadyRead(100);
    const QString device = QString::fromLocal8Bit(sim.readLine()).trimmed();
    if (!device.startsWith(QStringLiteral("/dev/"))) {
        std::fprintf(stderr, "clocktest-soak: the simulator did not start (first line '%s')\n", qPrintable(device));
        sim.kill();
        sim.waitForFinished();
        return 1;
    }

    app.windowCreated();
    if (!app.serial().isOpen()) {
        std::fprintf(stderr, "clocktest-soak: COM3 did not open: %s\n", qPrintable(app.serial().lastError()));
        sim.kill();
        sim.waitForFinished();
        return 1;
    }

    // Memory is measured from a point past start-up, so the growth is what the lines cost.
    const int warmMs = static_cast<int>(std::max(5.0, seconds / 10.0) * 1000.0);
    long warmRssKb = -1;
    long long warmLines = 0;
    QTimer::singleShot(std::min(warmMs, static_cast<int>(seconds * 500)), &window, [&] {
        warmRssKb = statusKb("VmRSS");
        warmLines = loggedLines(window);
    });
    long long stopLines = 0;
    long stopRssKb = 0;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &sim, [&] { sim.terminate(); });

    // The simulator lingers after SIGTERM until the program has read what is queued, so
    // the loop serves the port until the simulator is gone.
    QEventLoop loop;
    QObject::connect(&sim, &QProcess::finished, &loop, &QEventLoop::quit);
    bool timedOut = false;
    QTimer::singleShot(static_cast<int>(seconds * 1000) + 60000, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    if (sim.state() != QProcess::NotRunning) loop.exec();
    if (timedOut) {
        std::fprintf(stderr, "clocktest-soak: the simulator did not stop within 60 s of SIGTERM\n");
        sim.kill();
        sim.waitForFinished();
        return 1;
    }
    // Bytes the simulator wrote just before it went may still wait in the event queue.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    stopLines = loggedLines(window);
    stopRssKb = statusKb("VmRSS");

    for (int k = 1; k <= kChannelCount; ++k) {
        savingChannel = k;
        window.channel(k).saveButton->click();
    }

    std::printf("sim_exit=%d\n", sim.exitStatus() == QProcess::NormalExit ? sim.exitCode() : -1);
    std::printf("messages=%d\n", messages);
    std::printf("lines=%lld\n", stopLines);
    std::printf("warm_lines=%lld\nwarm_rss_kb=%ld\n", warmLines, warmRssKb);
    std::printf("end_rss_kb=%ld\n", stopRssKb);
    std::printf("peak_kb=%ld\n", statusKb("VmHWM"));
    const long long grownLines = stopLines - warmLines;
    std::printf("bytes_per_line=%.0f\n",
                grownLines > 0 ? static_cast<double>(stopRssKb - warmRssKb) * 1024.0 / static_cast<double>(grownLines) : 0.0);
    return 0;
}
