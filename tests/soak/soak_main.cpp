// SPDX-License-Identifier: GPL-3.0-or-later
// clocktest-soak: the real window and program, on the real timers and wall clock, fed by
// the simulated test unit for a given time; then every log is saved as the user would.
//
//   clocktest-soak SECONDS SIM_BINARY DIR [SIM_OPTION]...
//
// DIR becomes the working directory of the program: the factory limit files are put
// there, the simulator links its terminal there as COM3 and writes DIR/counts, and the
// five logs are saved to DIR/logs/ch1.txt .. ch5.txt (the fixed copy goes to
// DIR/program/). The simulator also writes DIR/frames, every frame it sent; each log is
// accounted against it value by value. On standard output: key=value lines with the
// memory figures and, per channel and in all, the lines logged, matched to intact
// frames, extra (a trailed or damaged frame's true value), false and lost.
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
#include <QRadioButton>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <array>
#include <future>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shell/acquisition/serial_link.h"
#include "shell/app/main_window.h"
#include "shell/time/qt_timer.h"
#include "shell/app/clock_test_app.h"
#include "shell/display/log_box.h"
#include "sim_source.h"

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

// The signed value text of a line as the program logs it, " 10:4:33...+1.5 S !!!" -> "+1.5".
std::string lineValue(const QString& line) {
    const qsizetype dots = line.indexOf(QStringLiteral(".."));
    if (dots < 0) return {};
    qsizetype from = dots;
    while (from < line.size() && line[from] == QLatin1Char('.')) ++from;
    const qsizetype space = line.indexOf(QLatin1Char(' '), from);
    return line.mid(from, space - from).toStdString();
}

// The unit the simulator's frames are accounted in: the window's mode at the end.
clocksim::ShownUnit shownUnit(MeasureMode mode) {
    switch (mode) {
    case MeasureMode::Ppm: return clocksim::ShownUnit::Ppm;
    case MeasureMode::SecondsPerDay: return clocksim::ShownUnit::SecondsPerDay;
    case MeasureMode::SecondsPerMonth: return clocksim::ShownUnit::SecondsPerMonth;
    }
    return clocksim::ShownUnit::SecondsPerDay;
}

// What the simulator says it sent, per channel, with the texts each frame must show worked
// out from its own tenths of a ppm (clocksim::shownText), not by the program's decoder.
struct SentFrames {
    std::array<std::vector<clocksim::SentFrame>, 5> frames;
    // What a reshaped frame (six bytes, DB A9 in place) reads as, on the channel it names.
    std::array<std::multiset<std::string>, 5> reshapedTexts;
};

SentFrames readFrameLog(const fs::path& frameLog, clocksim::ShownUnit unit) {
    SentFrames sent;
    std::ifstream in(frameLog);
    std::string kind, hex;
    int channel = 0, tenths = 0;
    while (in >> kind >> channel >> tenths >> hex) {
        if (kind == "u" || channel < 1 || channel > 5) continue;
        sent.frames[static_cast<std::size_t>(channel - 1)].push_back(
            {kind == "i" ? clocksim::SentFrame::Kind::Intact : clocksim::SentFrame::Kind::Optional,
             clocksim::shownText(tenths, unit)});
        if (kind == "r" && hex.size() == 12) {
            const auto byte = [&hex](int i) { return static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16)); };
            const int readAs = byte(2);
            const int readTenths = clocksim::tenthsOfCount(static_cast<std::uint16_t>(byte(4) << 8 | byte(5)));
            // Sign byte 1 shows '+', any other '-'.
            if (readAs >= 1 && readAs <= 5)
                sent.reshapedTexts[static_cast<std::size_t>(readAs - 1)].insert(
                    byte(3) == 1 ? clocksim::shownText(readTenths, unit) : "-" + clocksim::shownText(readTenths, unit).substr(1));
        }
    }
    return sent;
}

struct Accounts {
    std::array<clocksim::ChannelAccount, 5> channels{};
    std::uint64_t falseFromReshaped = 0;
};

// Each channel's values, as the program logged or recorded them, against the frames sent.
Accounts account(const SentFrames& sent, const std::array<std::vector<std::string>, 5>& values) {
    Accounts a;
    // The channels are accounted apart, each on a thread of its own: a full shift's
    // accounting took longer than sending it on one core.
    std::array<std::future<clocksim::ChannelAccount>, 5> pending;
    for (std::size_t i = 0; i < 5; ++i)
        pending[i] = std::async(std::launch::async, [&sent, &values, i] {
            return clocksim::accountChannel(sent.frames[i], values[i]);
        });
    for (std::size_t i = 0; i < 5; ++i) {
        a.channels[i] = pending[i].get();
        // False values that read as a reshaped frame did: no rule can catch those.
        std::multiset<std::string> reshaped = sent.reshapedTexts[i];
        for (const std::size_t at : a.channels[i].falseLines) {
            const auto it = reshaped.find(values[i][at]);
            if (it == reshaped.end()) continue;
            reshaped.erase(it);
            ++a.falseFromReshaped;
        }
    }
    return a;
}

// The values of each channel's log box, line by line.
std::array<std::vector<std::string>, 5> loggedValues(MainWindow& window) {
    std::array<std::vector<std::string>, 5> values;
    for (int k = 1; k <= 5; ++k) {
        const QString text = window.channel(k).logBox->text();
        for (const QString& line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            values[static_cast<std::size_t>(k - 1)].push_back(lineValue(line));
    }
    return values;
}

// The values of each channel's readings in the record, in the order they were taken;
// nullopt when the record cannot be read.
std::optional<std::array<std::vector<std::string>, 5>> recordedValues(const fs::path& db) {
    sqlite3* h = nullptr;
    std::optional<std::array<std::vector<std::string>, 5>> values;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(h, "SELECT channel, text FROM readings ORDER BY session, seq", -1, &q, nullptr) ==
            SQLITE_OK) {
            values.emplace();
            int rc = SQLITE_ROW;
            while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
                const int channel = sqlite3_column_int(q, 0);
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(q, 1));
                if (channel >= 1 && channel <= 5 && text) (*values)[static_cast<std::size_t>(channel - 1)].emplace_back(text);
            }
            if (rc != SQLITE_DONE) values.reset();
        }
        sqlite3_finalize(q);
    }
    sqlite3_close(h);
    return values;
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
                        QStringLiteral("--count-file"), QString::fromStdString((dir / "counts").string()),
                        QStringLiteral("--frame-log"), QString::fromStdString((dir / "frames").string())};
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
    QElapsedTimer running;
    running.start();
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
    // Bytes the simulator wrote just before it went may still wait in the event queue,
    // and the last frame is confirmed only once the line has been quiet for a moment:
    // events are served for a fifth of a second.
    QElapsedTimer tail;
    tail.start();
    while (tail.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    stopLines = loggedLines(window);
    stopRssKb = statusKb("VmRSS");
    const double elapsedSeconds = static_cast<double>(running.elapsed()) / 1000.0;
    // The record as the program leaves it: closed (its WAL folded in), then read back.
    app.commitRecord();
    const RecordStatus recordStatus = app.recordState().status;
    app.shutDown();

    for (int k = 1; k <= kChannelCount; ++k) {
        savingChannel = k;
        window.channel(k).saveButton->click();
    }
    const MeasureMode mode = currentMode(RadioStates{window.ppmRadio()->isChecked(), window.secondsPerDayRadio()->isChecked(),
                                          window.secondsPerMonthRadio()->isChecked()})
                                 .value_or(MeasureMode::SecondsPerDay);
    const SentFrames sent = readFrameLog(dir / "frames", shownUnit(mode));
    const Accounts accounts = account(sent, loggedValues(window));
    clocksim::ChannelAccount total;
    for (int k = 1; k <= 5; ++k) {
        const auto& c = accounts.channels[static_cast<std::size_t>(k - 1)];
        std::printf("ch%d_lines=%llu\nch%d_matched=%llu\nch%d_extra=%llu\nch%d_false=%llu\nch%d_lost=%llu\n", k,
                    static_cast<unsigned long long>(c.lines), k, static_cast<unsigned long long>(c.matched), k,
                    static_cast<unsigned long long>(c.extra), k, static_cast<unsigned long long>(c.falseReadings), k,
                    static_cast<unsigned long long>(c.lost));
        total.lines += c.lines;
        total.matched += c.matched;
        total.extra += c.extra;
        total.falseReadings += c.falseReadings;
        total.lost += c.lost;
    }
    std::printf("all_lines=%llu\nall_matched=%llu\nall_extra=%llu\nall_false=%llu\nall_lost=%llu\nfalse_reshaped=%llu\n",
                static_cast<unsigned long long>(total.lines), static_cast<unsigned long long>(total.matched),
                static_cast<unsigned long long>(total.extra), static_cast<unsigned long long>(total.falseReadings),
                static_cast<unsigned long long>(total.lost), static_cast<unsigned long long>(accounts.falseFromReshaped));
    std::printf("frames_dropped=%llu\n", static_cast<unsigned long long>(app.pipeline().assembler().framesDropped()));

    std::printf("elapsed_s=%.1f\n", elapsedSeconds);
    std::printf("record_not_recorded=%llu\nrecord_held=%llu\n",
                static_cast<unsigned long long>(recordStatus.notRecorded),
                static_cast<unsigned long long>(recordStatus.held));
    {
        std::error_code ec;
        const fs::path db = dir / RecordStore::kFileName;
        const auto size = [&](const fs::path& p) { return fs::exists(p, ec) ? fs::file_size(p, ec) : 0; };
        std::printf("record_bytes=%llu\n",
                    static_cast<unsigned long long>(size(db) + size(fs::path(db.string() + "-wal"))));
        sqlite3* h = nullptr;
        long long rows = -1;
        if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* q = nullptr;
            if (sqlite3_prepare_v2(h, "SELECT count(*), coalesce(sum(backlog), 0) FROM readings", -1, &q, nullptr) ==
                    SQLITE_OK &&
                sqlite3_step(q) == SQLITE_ROW) {
                rows = sqlite3_column_int64(q, 0);
                std::printf("record_backlog=%lld\n", static_cast<long long>(sqlite3_column_int64(q, 1)));
            }
            sqlite3_finalize(q);
        }
        sqlite3_close(h);
        std::printf("record_readings=%lld\n", rows);
        // The record's values against what the simulator sent, as the logs are.
        if (const auto recorded = recordedValues(db)) {
            const Accounts r = account(sent, *recorded);
            std::uint64_t lost = 0, falseReadings = 0;
            for (const auto& c : r.channels) {
                lost += c.lost;
                falseReadings += c.falseReadings;
            }
            std::printf("record_lost=%llu\nrecord_false=%llu\nrecord_false_reshaped=%llu\n",
                        static_cast<unsigned long long>(lost), static_cast<unsigned long long>(falseReadings),
                        static_cast<unsigned long long>(r.falseFromReshaped));
        }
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
