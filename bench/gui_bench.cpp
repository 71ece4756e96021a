// The full reading path on the real window, offscreen: bytes → assembler → decoder →
// panel → verdict → log line, with QTimer-backed timers and the event loop running.
//
//   bench_gui [--quick] [benchmark flags]   cost of one reading against log length
//   bench_gui --memory LINES                resident bytes per log line (fresh process)
//   bench_gui --profile LINES READINGS PER_PASS   just the reading loop, for a profiler
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "rig.h"

using namespace clocktest;
using namespace clocktest::bench;

namespace {

// The event loop gets a turn after every 32 frames (192 bytes, 17 ms of the line at
// 1 920 frames/s; about what a USB serial adapter with its usual 16 ms latency timer hands
// over per read): timers fire and the window repaints as it would between two reads.
constexpr int kFramesPerEventPass = 32;

const std::vector<QByteArray>& frames() {
    static const std::vector<QByteArray> all = [] {
        std::vector<QByteArray> v;
        for (int i = 0; i < 1000; ++i) v.push_back(frameBytes(i % 5 + 1, i % 3 == 0 ? 1 : 0, (i * 7919) % 40000));
        return v;
    }();
    return all;
}

// Brings every log box to exactly `lines` lines, following the newest one, so a run starts
// from the same log length however many readings the previous run added. Trimming and
// topping up cost only the difference, so a rig keeps its long logs between runs.
void setLogLength(MainWindow& window, int lines) {
    for (int k = 1; k <= MainWindow::kChannels; ++k) {
        LogBox& box = *window.channel(k).logBox;
        const int held = box.document()->blockCount() - 1;  // the last block is the empty one after the newest line
        if (held > lines) {
            QTextCursor tail(box.document());
            tail.setPosition(box.document()->findBlockByNumber(lines).position());
            tail.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            tail.removeSelectedText();
        } else if (held < lines) {
            box.appendLine(logOfLines(lines - held));
        }
        box.verticalScrollBar()->setValue(box.verticalScrollBar()->maximum());
    }
    QCoreApplication::processEvents();
}

template <typename Feed>
void runReadings(benchmark::State& state, MainWindow& window, Feed feed) {
    setLogLength(window, static_cast<int>(state.range(0)));
    const auto& all = frames();
    std::size_t i = 0;
    for (auto _ : state) {
        feed(all[i % all.size()]);
        if (++i % kFramesPerEventPass == 0) QCoreApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations());
    if (window.channel(1).valueBox->text().isEmpty()) state.SkipWithError("no reading reached the window");
}

// Shows the window a run drives and hides the others: a shown window repaints its
// scrolling banner every 30 ms, which would land on whichever run is being timed.
void showOnly(MainWindow& window) {
    static std::vector<MainWindow*> windows;
    if (std::find(windows.begin(), windows.end(), &window) == windows.end()) windows.push_back(&window);
    for (MainWindow* w : windows)
        if (w != &window) w->hide();
    window.show();
}

// One window per log length, so that runs of different lengths can interleave without
// rebuilding long logs; each lives to the end of the process, as the window would.
AppRig& appRig(int lines = 0) {
    static std::map<int, AppRig*> rigs;
    AppRig*& rig = rigs[lines];
    if (!rig) {
        rig = new AppRig;
        rig->start();
    }
    showOnly(*rig->window);
    return *rig;
}

void BM_FullPath(benchmark::State& state) {
    AppRig& rig = appRig(static_cast<int>(state.range(0)));
    runReadings(state, *rig.window, [&](const QByteArray& bytes) { rig.app->acceptBytes(bytes); });
}

// The reading path wired as ClockTestApp wires it (its view does what the program's view
// in startup.cpp does), with one difference: the log line goes in either the program's
// way or the naive way, rebuilding the whole text and setting it again.
class MirrorView final : public ChannelView {
public:
    MirrorView(ChannelControls& controls, bool naive) : c_(controls), naive_(naive) {}
    void setValueText(const std::string& text) override { c_.valueBox->setText(QString::fromStdString(text)); }
    void setIndicatorColour(ColourValue colour) override { MainWindow::setBarColour(c_.indicatorBar, colour); }
    void setVerdict(ColourValue barColour, std::string_view label) override {
        MainWindow::setBarColour(c_.verdictBar, barColour);
        c_.verdictLabel->setText(QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size())));
    }
    void appendLogLine(const std::string& line) override {
        const QString text = QString::fromStdString(line);
        if (naive_) {
            const QString whole = c_.logBox->text() + text;
            c_.logBox->setText(whole);
        } else {
            c_.logBox->appendLine(text);
        }
    }

private:
    ChannelControls& c_;
    bool naive_;
};

struct MirrorRig {
    QtTimerFactory timers;
    SystemWallClock wall;
    MainWindow window;
    FrameAssembler assembler;
    ReadingDecoder decoder;
    LimitText limit;
    std::array<std::unique_ptr<MirrorView>, 5> views;
    std::array<std::unique_ptr<ChannelPanel>, 5> panels;

    explicit MirrorRig(bool naive) {
        window.secondsPerDayRadio()->setChecked(true);
        window.limitBox()->setText(QStringLiteral("1.7"));
        limit.set("1.7");
        const VerdictInputs inputs{&decoder.lastValueText(), &limit, &wall};
        for (int k = 1; k <= 5; ++k) {
            const auto i = static_cast<std::size_t>(k - 1);
            views[i] = std::make_unique<MirrorView>(window.channel(k), naive);
            panels[i] = std::make_unique<ChannelPanel>(k, timers.createTimer("flash"), timers.createTimer("hold"),
                                                       *views[i], inputs);
        }
        assembler.setSink([this](const Frame& f) { decoder.decode(f); });
        decoder.setModeQuery([this] {
            return RadioStates{window.ppmRadio()->isChecked(), window.secondsPerDayRadio()->isChecked(),
                               window.secondsPerMonthRadio()->isChecked()};
        });
        decoder.setReadingConsumer(
            [this](const Reading& r) { panels[static_cast<std::size_t>(r.channel - 1)]->showReading(r); });
    }
};

template <bool Naive>
void BM_Mirror(benchmark::State& state) {
    static MirrorRig* rig = new MirrorRig(Naive);
    showOnly(rig->window);
    runReadings(state, rig->window, [&](const QByteArray& bytes) {
        rig->assembler.acceptBytes(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                   static_cast<std::size_t>(bytes.size()), 0);
    });
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 20, '\n');
    }
    return -1;
}

// Resident memory added per log line while `lines` readings go through the full path
// round-robin, the window shown and repainting as it does in use.
int measureMemory(long lines) {
    AppRig& rig = appRig();
    const auto& all = frames();
    // Fonts, glyph caches and the first layouts are paid once, before the baseline.
    for (std::size_t i = 0; i < 1000; ++i) {
        rig.app->acceptBytes(all[i % all.size()]);
        if ((i + 1) % kFramesPerEventPass == 0) QCoreApplication::processEvents();
    }
    for (int k = 1; k <= MainWindow::kChannels; ++k) rig.log(k).setText(QString());
    QCoreApplication::processEvents();
    const long before = residentKiB();
    for (long i = 0; i < lines; ++i) {
        rig.app->acceptBytes(all[static_cast<std::size_t>(i) % all.size()]);
        if ((i + 1) % kFramesPerEventPass == 0) QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    const long after = residentKiB();
    long held = 0;
    for (int k = 1; k <= MainWindow::kChannels; ++k) held += rig.log(k).document()->blockCount() - 1;
    std::printf("log_memory lines=%ld rss_before_kib=%ld rss_after_kib=%ld bytes_per_line=%.1f\n", held, before,
                after, static_cast<double>(after - before) * 1024.0 / static_cast<double>(held));
    return held == lines ? 0 : 1;
}

// Only the reading loop, for a profiler: `lines`-line logs, then `readings` readings with
// an event pass after every `perPass`.
int profile(int lines, long readings, long perPass) {
    AppRig& rig = appRig();
    setLogLength(*rig.window, lines);
    const auto& all = frames();
    const std::clock_t start = std::clock();
    for (long i = 0; i < readings; ++i) {
        rig.app->acceptBytes(all[static_cast<std::size_t>(i) % all.size()]);
        if ((i + 1) % perPass == 0) QCoreApplication::processEvents();
    }
    std::printf("profile cpu_us_per_reading=%.1f\n",
                static_cast<double>(std::clock() - start) * 1e6 / CLOCKS_PER_SEC / static_cast<double>(readings));
    return 0;
}

// Google Benchmark's CPU time is the process's: Qt hands parts of the painting to its
// own worker threads, and that work is part of a reading's cost.
benchmark::internal::Benchmark* configure(benchmark::internal::Benchmark* b, int lines, int iterations, int reps) {
    return b->Arg(lines)->Iterations(iterations)->Repetitions(reps)->ReportAggregatesOnly(true)
        ->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
}

void registerAll(bool quick) {
    // Many short runs in random order (scripts/bench interleaves them) and their median:
    // the machine is shared, and a slow patch then spoils single runs, not whole sizes.
    const int reps = quick ? 5 : 9;
    // Readings per run: many event passes, and the logs grow by a small part of their
    // length (at most 300 lines a box) before the next run trims them back.
    const int iterations = quick ? 600 : 1500;
    const std::vector<int> sizes = quick ? std::vector<int>{1000, 100000, 200000}
                                         : std::vector<int>{1000, 10000, 50000, 100000, 200000};
    for (int lines : sizes) configure(benchmark::RegisterBenchmark("BM_FullPath", BM_FullPath), lines, iterations, reps);
    configure(benchmark::RegisterBenchmark("BM_MirrorProgramWay", BM_Mirror<false>), 5000, iterations, reps);
    // Rebuilding the text costs in proportion to its length: fewer readings per run the
    // longer the log, but always at least one event pass; and fewer runs, the naive way
    // being slower by orders of magnitude, not by a few per cent.
    const std::vector<int> naiveSizes =
        quick ? std::vector<int>{1000, 5000} : std::vector<int>{1000, 5000, 10000, 50000, 100000, 200000};
    for (int lines : naiveSizes) {
        const int naiveIterations = std::clamp((quick ? 500'000 : 5'000'000) / lines, kFramesPerEventPass, iterations);
        configure(benchmark::RegisterBenchmark("BM_MirrorNaiveWay", BM_Mirror<true>), lines, naiveIterations, 5);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);

    bool quick = false;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--memory") == 0 && i + 1 < argc) return measureMemory(std::atol(argv[i + 1]));
        if (std::strcmp(argv[i], "--profile") == 0 && i + 3 < argc)
            return profile(std::atoi(argv[i + 1]), std::atol(argv[i + 2]), std::max(1L, std::atol(argv[i + 3])));
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
            continue;
        }
        rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    registerAll(quick);
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
