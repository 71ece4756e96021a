// SPDX-License-Identifier: GPL-3.0-or-later
// The full reading path on the real window, offscreen: bytes → assembler → decoder →
// panel → verdict → log line, with QTimer-backed timers and the event loop running.
//
//   bench_gui [--quick] [benchmark flags]   cost of one reading against log length
//   bench_gui --memory LINES                resident bytes per log line (fresh process)
//   bench_gui --profile LINES READINGS PER_PASS   just the reading loop, for a profiler
//   bench_gui --banner-paints TICKS         what each banner tick repaints, widget by widget
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/app/banner.h"
#include "shell/display/look.h"
#include "shell/display/picture_label.h"
#include "support/app_rig.h"
#include "whole_window_screen.h"

using namespace clocktest;
using namespace clocktest::testing;

namespace {

// The event loop gets a turn after every 32 frames (192 bytes, 17 ms of the line at
// 1 920 frames/s; about what a USB serial adapter with its usual 16 ms latency timer hands
// over per read): timers fire and the window repaints as it would between two reads.
constexpr int kFramesPerEventPass = 32;

const std::vector<QByteArray>& frames() {
    static const std::vector<QByteArray> all = [] {
        std::vector<QByteArray> v;
        for (int i = 0; i < 1000; ++i) v.push_back(frameByteArray(i % 5 + 1, i % 3 == 0 ? 1 : 0, (i * 7919) % 40000));
        return v;
    }();
    return all;
}

// Brings every log box to exactly `lines` lines, following the newest one, so a run starts
// from the same log length however many readings the previous run added. Trimming and
// topping up cost only the difference, so a rig keeps its long logs between runs.
void setLogLength(MainWindow& window, int lines) {
    for (int k = 1; k <= kChannelCount; ++k) {
        LogBox& box = *window.channel(k).logBox;
        const int held = static_cast<int>(box.lineCount()) - 1;  // the last line is the empty one after the newest
        if (held > lines) {
            box.keepFirstLines(lines);
        } else if (held < lines) {
            box.appendLine(logOfLines(lines - held));
        }
        box.verticalScrollBar()->setValue(box.verticalScrollBar()->maximum());
    }
    QCoreApplication::processEvents();
}

// The same for Qt's own text boxes in the log boxes' place: a paragraph a line.
void setLogLength(const std::vector<QPlainTextEdit*>& boxes, int lines) {
    for (QPlainTextEdit* box : boxes) {
        QTextDocument& doc = *box->document();
        const int held = doc.isEmpty() ? 0 : doc.blockCount();
        if (held > lines) {
            QTextCursor cut(&doc);
            cut.setPosition(lines == 0 ? 0 : doc.findBlockByNumber(lines).position() - 1);
            cut.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            cut.removeSelectedText();
        } else if (held < lines) {
            QString more = logOfLines(lines - held).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            more.chop(1);
            box->appendPlainText(more);
        }
        box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum());
    }
    QCoreApplication::processEvents();
}

// The frames in chunks of one event pass each, as one read of the port delivers them.
const std::vector<QByteArray>& chunks() {
    static const std::vector<QByteArray> all = [] {
        std::vector<QByteArray> v;
        const auto& f = frames();
        for (std::size_t i = 0; i < f.size(); i += kFramesPerEventPass) {
            QByteArray chunk;
            for (std::size_t j = i; j < std::min(f.size(), i + kFramesPerEventPass); ++j) chunk += f[j];
            v.push_back(chunk);
        }
        return v;
    }();
    return all;
}

// One iteration is one frame; every kFramesPerEventPass-th hands the whole chunk over and
// gives the event loop its turn, so a chunk's work (and the record's one commit for it)
// spreads over its frames.
template <typename Logs, typename Feed>
void runReadings(benchmark::State& state, MainWindow& window, Logs& logs, Feed feed) {
    setLogLength(logs, static_cast<int>(state.range(0)));
    const auto& all = chunks();
    std::size_t i = 0;
    for (auto _ : state) {
        if (++i % kFramesPerEventPass != 0) continue;
        feed(all[(i / kFramesPerEventPass) % all.size()]);
        QCoreApplication::processEvents();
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
RealTimeAppRig& appRig(int lines = 0, bool record = true) {
    static std::map<std::pair<int, bool>, RealTimeAppRig*> rigs;
    RealTimeAppRig*& rig = rigs[{lines, record}];
    if (!rig) {
        rig = new RealTimeAppRig(true, {}, record);
        rig->start();
    }
    showOnly(*rig->window);
    return *rig;
}

void BM_FullPath(benchmark::State& state) {
    RealTimeAppRig& rig = appRig(static_cast<int>(state.range(0)));
    runReadings(state, *rig.window, *rig.window, [&](const QByteArray& bytes) { rig.feed(bytes); });
}

// The same without the record file: what recording every reading costs on the full path.
void BM_FullPathWithoutRecord(benchmark::State& state) {
    RealTimeAppRig& rig = appRig(static_cast<int>(state.range(0)), false);
    runReadings(state, *rig.window, *rig.window, [&](const QByteArray& bytes) { rig.feed(bytes); });
}

// The reading pipeline on the real window's controls, through a view that does what the
// program's view in clock_test_app.cpp does, with one difference: the log line goes either
// into the program's log box or, as a program written the plain way would have it, into
// Qt's own QPlainTextEdit in the box's place, one appendPlainText per reading.
class MirrorView final : public ChannelView {
public:
    MirrorView(ChannelControls& controls, QPlainTextEdit* naiveLog) : c_(controls), naiveLog_(naiveLog) {}
    void setValueText(const std::string& text) override { c_.valueBox->setText(fromUtf8(text)); }
    void setIndicatorColour(ColourValue colour) override { setBarColour(c_.indicatorBar, colour); }
    void setVerdict(ColourValue barColour, std::string_view label) override {
        setBarColour(c_.verdictBar, barColour);
        c_.verdictLabel->setText(fromUtf8(label));
    }
    void appendLogLine(const std::string& line) override {
        QString text = fromUtf8(line);
        if (naiveLog_) {
            text.chop(2);  // the CR LF: a paragraph is a line
            naiveLog_->appendPlainText(text);
        } else {
            c_.logBox->appendLine(text);
        }
    }

private:
    ChannelControls& c_;
    QPlainTextEdit* naiveLog_;
};

struct MirrorRig {
    QtTimerFactory timers;
    SystemWallClock wall;
    MainWindow window;
    PerChannel<std::unique_ptr<MirrorView>> views;
    std::unique_ptr<ReadingPipeline> pipeline;
    // The naive way's logs, each where the channel's log box was, in its font; the log
    // boxes themselves hidden. Empty the program's way.
    std::vector<QPlainTextEdit*> naiveLogs;

    explicit MirrorRig(bool naive) {
        window.secondsPerDayRadio()->setChecked(true);
        window.limitBox()->setText(QStringLiteral("1.7"));
        PerChannel<ChannelView*> viewPointers;
        for (int k = kFirstChannel; k <= kLastChannel; ++k) {
            QPlainTextEdit* naiveLog = nullptr;
            if (naive) {
                LogBox& box = *window.channel(k).logBox;
                naiveLog = new QPlainTextEdit(box.parentWidget());
                naiveLog->setFont(box.font());
                naiveLog->setGeometry(box.geometry());
                naiveLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
                box.hide();
                naiveLogs.push_back(naiveLog);
            }
            views[k] = std::make_unique<MirrorView>(window.channel(k), naiveLog);
            viewPointers[k] = views[k].get();
        }
        pipeline = std::make_unique<ReadingPipeline>(timers, viewPointers, wall, steadyMs);
        pipeline->setMode(MeasureMode::SecondsPerDay);
        pipeline->setLimit("1.7");
    }
};

// One rig per way and log length, as appRig() keeps them: Qt's box would spend a run's
// setup growing and trimming hundreds of thousands of paragraphs between lengths.
template <bool Naive>
void BM_Mirror(benchmark::State& state) {
    static std::map<std::int64_t, MirrorRig*> rigs;
    MirrorRig*& rig = rigs[state.range(0)];
    if (!rig) rig = new MirrorRig(Naive);
    showOnly(rig->window);
    const auto feed = [&](const QByteArray& bytes) {
        rig->pipeline->feed(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                            static_cast<std::size_t>(bytes.size()));
    };
    if (Naive)
        runReadings(state, rig->window, rig->naiveLogs, feed);
    else
        runReadings(state, rig->window, rig->window, feed);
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
    RealTimeAppRig& rig = appRig();
    const auto& all = frames();
    // Fonts, glyph caches and the first layouts are paid once, before the baseline.
    for (std::size_t i = 0; i < 1000; ++i) {
        rig.feed(all[i % all.size()]);
        if ((i + 1) % kFramesPerEventPass == 0) QCoreApplication::processEvents();
    }
    for (int k = 1; k <= kChannelCount; ++k) rig.logBox(k).setText(QString());
    QCoreApplication::processEvents();
    const long before = residentKiB();
    for (long i = 0; i < lines; ++i) {
        rig.feed(all[static_cast<std::size_t>(i) % all.size()]);
        if ((i + 1) % kFramesPerEventPass == 0) QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    const long after = residentKiB();
    long held = 0;
    std::size_t stored = 0;  // what the logs' line stores hold, by their own count
    for (int k = 1; k <= kChannelCount; ++k) {
        held += rig.logBox(k).lineCount() - 1;
        stored += rig.logBox(k).logText().bytesHeld();
    }
    std::printf("log_memory lines=%ld rss_before_kib=%ld rss_after_kib=%ld bytes_per_line=%.1f store_bytes_per_line=%.1f\n",
                held, before, after, static_cast<double>(after - before) * 1024.0 / static_cast<double>(held),
                static_cast<double>(stored) / static_cast<double>(held));
    return held == lines ? 0 : 1;
}

// Only the reading loop, for a profiler: `lines`-line logs, then `readings` readings with
// an event pass after every `perPass`.
int profile(int lines, long readings, long perPass) {
    RealTimeAppRig& rig = appRig();
    setLogLength(*rig.window, lines);
    const auto& all = frames();
    const std::clock_t start = std::clock();
    for (long i = 0; i < readings; ++i) {
        rig.feed(all[static_cast<std::size_t>(i) % all.size()]);
        if ((i + 1) % perPass == 0) QCoreApplication::processEvents();
    }
    std::printf("profile cpu_us_per_reading=%.1f\n",
                static_cast<double>(std::clock() - start) * 1e6 / CLOCKS_PER_SEC / static_cast<double>(readings));
    return 0;
}

// The window alone, shown on the whole-window screen, its banner moved as the program's
// 30 ms timer moves it; nothing else changes, so a tick's cost is the banner's.
struct BannerRig {
    MainWindow window;
    BannerScroller scroller;
    BannerRig() {
        window.show();
        QCoreApplication::processEvents();
    }
    // One tick: the move and an event-loop pass, in which the window repaints what the
    // move left stale.
    void tick() {
        window.banner()->move(scroller.tick(), window.banner()->y());
        QCoreApplication::processEvents();
    }
};

BannerRig& bannerRig() {
    static BannerRig* rig = new BannerRig;  // lives to the end of the process, as the window would
    return *rig;
}

// One iteration is one tick; a run of 5000 is one whole cycle of the banner, its text
// crossing the band from the right-hand side to past the left.
void BM_BannerTick(benchmark::State& state) {
    BannerRig& rig = bannerRig();
    for (auto _ : state) rig.tick();
    state.SetItemsProcessed(state.iterations());
}

// Paint events and painted pixels (the paint regions' own area) per tick, by objectName.
class PaintCounter final : public QObject {
public:
    struct Count {
        long events = 0;
        long long pixels = 0;
    };
    std::map<QString, Count> counts;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            Count& c = counts[watched->objectName()];
            ++c.events;
            for (const QRect& r : static_cast<QPaintEvent*>(event)->region()) c.pixels += qint64(r.width()) * r.height();
        }
        return false;
    }
};

int bannerPaints(long ticks) {
    BannerRig& rig = bannerRig();
    PaintCounter counter;
    qApp->installEventFilter(&counter);
    for (long i = 0; i < ticks; ++i) rig.tick();
    qApp->removeEventFilter(&counter);
    for (PictureLabel* label : rig.window.findChildren<PictureLabel*>())
        if (counter.counts.count(label->objectName()))
            std::printf("banner_paints label=%s last_paint_from_picture=%d\n", qPrintable(label->objectName()),
                        label->lastPaintFromPicture());
    for (const auto& [name, c] : counter.counts)
        std::printf("banner_paints widget=%s paints_per_tick=%.2f pixels_per_tick=%.0f\n", qPrintable(name),
                    static_cast<double>(c.events) / static_cast<double>(ticks),
                    static_cast<double>(c.pixels) / static_cast<double>(ticks));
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
    const int reps = quick ? 5 : 25;
    // Readings per run: many event passes, and the logs grow by a small part of their
    // length (at most 300 lines a box) before the next run trims them back.
    const int iterations = quick ? 600 : 1500;
    const std::vector<int> sizes = quick ? std::vector<int>{1000, 100000, 200000}
                                         : std::vector<int>{1000, 10000, 50000, 100000, 200000};
    for (int lines : sizes) configure(benchmark::RegisterBenchmark("BM_FullPath", BM_FullPath), lines, iterations, reps);
    configure(benchmark::RegisterBenchmark("BM_FullPathWithoutRecord", BM_FullPathWithoutRecord), 100000, iterations,
              reps);
    // The same two on the window's thread's CPU alone (Google Benchmark's default): what
    // the record takes from the thread that reads the port and paints, its writer threads
    // left out.
    using Run = void (*)(benchmark::State&);
    for (const auto& [name, run] : {std::pair<const char*, Run>{"BM_FullPathWindowThread", BM_FullPath},
                                    std::pair<const char*, Run>{"BM_FullPathWithoutRecordWindowThread",
                                                                BM_FullPathWithoutRecord}})
        benchmark::RegisterBenchmark(name, run)
            ->Arg(100000)
            ->Iterations(iterations)
            ->Repetitions(reps)
            ->ReportAggregatesOnly(true)
            ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_BannerTick", BM_BannerTick)
        ->Iterations(BannerScroller::kTicksPerCycle)
        ->Repetitions(reps)
        ->ReportAggregatesOnly(true)
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kMicrosecond);
    // The program's way and Qt's own text box at the same lengths, runs alike (the boxes'
    // text and layouts for each length live to the end of the process: three lengths).
    for (int lines : quick ? std::vector<int>{1000, 100000} : std::vector<int>{1000, 10000, 100000}) {
        configure(benchmark::RegisterBenchmark("BM_MirrorProgramWay", BM_Mirror<false>), lines, iterations, reps);
        configure(benchmark::RegisterBenchmark("BM_MirrorNaiveWay", BM_Mirror<true>), lines, iterations, reps);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const ScreenForWholeWindow screen;
    QApplication qapp(argc, argv);

    bool quick = false;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--memory") == 0 && i + 1 < argc) return measureMemory(std::atol(argv[i + 1]));
        if (std::strcmp(argv[i], "--profile") == 0 && i + 3 < argc)
            return profile(std::atoi(argv[i + 1]), std::atol(argv[i + 2]), std::max(1L, std::atol(argv[i + 3])));
        if (std::strcmp(argv[i], "--banner-paints") == 0 && i + 1 < argc) return bannerPaints(std::atol(argv[i + 1]));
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
