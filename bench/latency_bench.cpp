// SPDX-License-Identifier: GPL-3.0-or-later
// Time from a frame's last byte written into a pseudo-terminal to the paint of the value
// box that shows it, at the full line rate, on the real window and program.
//
//   bench_latency SECONDS [LOG_LINES [FRAMES_PER_WRITE]]
//
// A writer thread sends frames round-robin over channels 1 to 5 at 1 920 frames/s
// (115 200 baud, 8N1, six bytes a frame) on absolute deadlines; the program reads them
// from COM3, linked to the slave side, exactly as it reads a real port. By default each
// frame is written on its own as its last byte is due, so the program wakes for every
// frame: the most a port can ask of it. FRAMES_PER_WRITE above 1 writes that many
// frames at once when the last of them is due, as a USB serial adapter hands over its
// packets (10 frames are 60 bytes, about what one of its 64-byte packets carries); a
// frame's latency is then counted from the write that carried it.
//
// A screen shows a value box at most once a refresh while its channel's frames come 384
// times a second, so most values are replaced before any paint: a frame's latency is the
// time to the first paint of its value box that shows it or a later frame of the channel,
// that is, until the screen is as new as that frame. The paint is noted as its Paint event
// reaches the value box (an event filter on each box), just before the box draws itself.
// A value box takes its channel's newest value just before a paint, so the time to the
// box's text changing (textChanged, printed as text_p*_ms) is counted for the frames whose
// value it took.
//
// Every frame must reach its channel's log and be painted (its value or a later one of its
// channel), or the run failed: it says how many frames were missed on a line of its own
// and exits with 2.
//
// Printed on one line: latency percentiles, how late the writer itself ran, the program's
// share of one core (cpu_share: the process less the writer thread, which stands in for
// the test unit; cpu_share_with_source counts the writer too) and how often the window
// was repainted (paints_per_s).
#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/app_rig.h"
#include "whole_window_screen.h"
#include "support/pty_pair.h"

using namespace clocktest;
using namespace clocktest::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr long kFramesPerSecond = 1920;

// Counts whose S/D texts all differ, so a value box's text tells which frame it shows.
// With both signs a channel can tell 2 × 3 456 frames in a row apart: 18 s of its frames.
struct FrameCode {
    std::vector<std::uint16_t> counts;
    std::map<QString, long> indexOfText;

    FrameCode() {
        std::string last;
        for (unsigned c = 0; c <= 0xFFFF; ++c) {
            std::string text = magnitudeText(static_cast<std::uint16_t>(c), MeasureMode::SecondsPerDay);
            if (text == last) continue;
            counts.push_back(static_cast<std::uint16_t>(c));
            last = std::move(text);
        }
        const long n = static_cast<long>(counts.size());
        for (long i = 0; i < 2 * n; ++i) indexOfText[valueText(i)] = i;
    }
    long period() const { return 2 * static_cast<long>(counts.size()); }
    int sign(long seq) const { return (seq / static_cast<long>(counts.size())) % 2 == 0 ? 1 : 0; }
    std::uint16_t count(long seq) const { return counts[static_cast<std::size_t>(seq % static_cast<long>(counts.size()))]; }
    QString valueText(long seq) const {
        return QString::fromStdString((sign(seq) == 1 ? "+" : "-") +
                                      magnitudeText(count(seq), MeasureMode::SecondsPerDay));
    }
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Seconds of CPU on a clock_gettime clock: the process's or the calling thread's.
double cpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Notes each paint of a channel's value box: when, and which of the box's text changes
// (an index into the run's list of them) it shows.
struct PaintWatch : QObject {
    struct Painted {
        Clock::time_point at;
        int channel;
        long textIndex;  // -1: before the first
    };
    std::vector<Painted>* painted = nullptr;
    const std::array<long, 6>* lastText = nullptr;
    int channel = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted->push_back({Clock::now(), channel, (*lastText)[static_cast<std::size_t>(channel)]});
        return false;
    }
};

// Counts the window's repaints: one UpdateRequest reaching the window is one pass that
// paints every control changed since the last.
struct RepaintCounter : QObject {
    long passes = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::UpdateRequest) ++passes;
        return false;
    }
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    const ScreenForWholeWindow screen;
    QApplication qapp(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int logLines = argc > 2 ? std::atoi(argv[2]) : 0;
    const long perWrite = std::max(1L, argc > 3 ? std::atol(argv[3]) : 1L);
    const long frames = static_cast<long>(seconds * kFramesPerSecond);

    const FrameCode code;
    clocktest::testing::PtyPair pty;
    if (!pty.ok()) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }
    RealTimeAppRig rig;
    rig.start(pty.slavePath());
    if (!rig.app->serial().isOpen()) {
        std::fprintf(stderr, "COM3 did not open\n");
        return 1;
    }
    rig.window->show();
    if (logLines > 0) {
        const QString text = logOfLines(logLines);
        for (int k = 1; k <= kChannelCount; ++k) {
            rig.logBox(k).setText(text);
            rig.logBox(k).verticalScrollBar()->setValue(rig.logBox(k).verticalScrollBar()->maximum());
        }
    }
    QCoreApplication::processEvents();
    for (int k = 1; k <= kChannelCount; ++k) {
        if (rig.window->channel(k).valueBox->visibleRegion().isEmpty()) {
            std::printf("latency run FAILED: channel %d's value box is not on the screen, so it is never painted\n", k);
            return 2;
        }
    }

    // What the value boxes showed and when; matched to frames after the run.
    struct Shown {
        Clock::time_point at;
        int channel;
        QString text;
    };
    std::vector<Shown> shown;
    shown.reserve(static_cast<std::size_t>(frames) + 64);
    std::array<long, 6> lastText{-1, -1, -1, -1, -1, -1};  // per channel, its newest entry in `shown`
    std::vector<PaintWatch::Painted> painted;
    painted.reserve(static_cast<std::size_t>(seconds * 5 * 120) + 64);
    std::array<PaintWatch, 6> paintWatches;
    for (int k = 1; k <= kChannelCount; ++k) {
        QLineEdit* box = rig.window->channel(k).valueBox;
        QObject::connect(box, &QLineEdit::textChanged, box, [&shown, &lastText, k](const QString& t) {
            lastText[static_cast<std::size_t>(k)] = static_cast<long>(shown.size());
            shown.push_back({Clock::now(), k, t});
        });
        PaintWatch& watch = paintWatches[static_cast<std::size_t>(k)];
        watch.painted = &painted;
        watch.lastText = &lastText;
        watch.channel = k;
        box->installEventFilter(&watch);
    }

    // Installed on the window itself, so it sees only what reaches the window.
    RepaintCounter repaints;
    rig.window->installEventFilter(&repaints);

    std::array<qsizetype, 6> linesBefore{};
    for (int k = 1; k <= kChannelCount; ++k) linesBefore[static_cast<std::size_t>(k)] = rig.logBox(k).lineCount();
    std::vector<Clock::time_point> written(static_cast<std::size_t>(frames));
    std::atomic<bool> done{false};
    Clock::duration worstLate{};
    double writerCpu = 0;  // seconds; read after the join
    const double cpuBefore = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto wallBefore = Clock::now();
    const long repaintsBefore = repaints.passes;
    std::thread writer([&] {
        const double threadCpuBefore = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const auto period = std::chrono::nanoseconds(1'000'000'000 / kFramesPerSecond);
        const auto start = Clock::now() + std::chrono::milliseconds(100);
        for (long first = 0; first < frames; first += perWrite) {
            const long last = std::min(first + perWrite, frames) - 1;  // the write goes when its last byte is due
            const auto due = start + last * period;
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch()).count();
            const timespec at{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
            }
            QByteArray bytes;
            for (long i = first; i <= last; ++i) {
                const long seq = i / 5;
                bytes += frameByteArray(static_cast<int>(i % 5 + 1), code.sign(seq), code.count(seq));
            }
            if (!pty.write(bytes.constData(), static_cast<std::size_t>(bytes.size()))) break;
            const auto now = Clock::now();
            for (long i = first; i <= last; ++i) written[static_cast<std::size_t>(i)] = now;
            worstLate = std::max(worstLate, now - due);
        }
        writerCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - threadCpuBefore;
        done = true;
    });

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        if (!done) return;
        poll.stop();
        QTimer::singleShot(200, &qapp, &QCoreApplication::quit);  // lets the last frames arrive
    });
    poll.start(50);
    QApplication::exec();
    writer.join();
    // The share of one core the program used while the frames came: how close it runs to
    // its limit at the line rate. The writer thread is the test unit's part, not the
    // program's; the whole process's share is printed beside it.
    const double wallSeconds = ms(Clock::now() - wallBefore) / 1000.0;
    const double processCpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuBefore;
    const double busy = (processCpu - writerCpu) / wallSeconds;
    const double busyWithSource = processCpu / wallSeconds;
    const double paintsPerSecond = static_cast<double>(repaints.passes - repaintsBefore) / wallSeconds;

    // Per channel, the n-th frame is the next one after the last matched whose code
    // gives the text shown.
    std::vector<double> textLatencies;
    std::vector<long> seqOfText(shown.size(), -1);
    std::array<long, 6> lastSeq{-1, -1, -1, -1, -1, -1};
    for (std::size_t j = 0; j < shown.size(); ++j) {
        const Shown& s = shown[j];
        const auto it = code.indexOfText.find(s.text);
        if (it == code.indexOfText.end()) continue;  // the blank after a hold
        long& last = lastSeq[static_cast<std::size_t>(s.channel)];
        long seq = last + 1 + ((it->second - (last + 1)) % code.period() + code.period()) % code.period();
        last = seq;
        seqOfText[j] = seq;
        const long i = seq * 5 + (s.channel - 1);
        if (i >= frames) continue;
        textLatencies.push_back(ms(s.at - written[static_cast<std::size_t>(i)]));
    }
    // Per channel, each frame's first paint showing it or a later frame: paints come in
    // time order and show ever later frames, so one pass over both.
    std::vector<double> latencies;
    // A frame is whole for the program only when the next one's start arrives (or the line
    // falls quiet): from that write to the paint is the program's own part, without the
    // writer thread's lateness, which a real unit sending frames back to back has not.
    std::vector<double> fromNext;
    long unpainted = 0;
    for (int k = 1; k <= kChannelCount; ++k) {
        std::size_t p = 0;
        const auto seqOfPaint = [&](const PaintWatch::Painted& q) {
            return q.textIndex < 0 ? -1L : seqOfText[static_cast<std::size_t>(q.textIndex)];
        };
        for (long i = k - 1; i < frames; i += 5) {
            const long seq = i / 5;
            while (p < painted.size() && (painted[p].channel != k || seqOfPaint(painted[p]) < seq)) ++p;
            if (p == painted.size()) {
                unpainted += (frames - i + 4) / 5;
                break;
            }
            latencies.push_back(ms(painted[p].at - written[static_cast<std::size_t>(i)]));
            if (i + 1 < frames) fromNext.push_back(ms(painted[p].at - written[static_cast<std::size_t>(i + 1)]));
        }
    }
    long logged = 0;
    for (int k = 1; k <= kChannelCount; ++k)
        logged += static_cast<long>(rig.logBox(k).lineCount() - linesBefore[static_cast<std::size_t>(k)]);
    const long notShown = frames - logged;
    // How far apart the writer's frames went out (nominally 0.52 ms).
    std::vector<double> gaps;
    for (long i = 1; i < frames; ++i)
        gaps.push_back(ms(written[static_cast<std::size_t>(i)] - written[static_cast<std::size_t>(i - 1)]));
    std::printf("latency frames=%ld logged=%ld shown=%zu painted=%zu p50_ms=%.3f p90_ms=%.3f p99_ms=%.3f max_ms=%.3f "
                "text_p50_ms=%.3f text_p99_ms=%.3f writer_late_max_ms=%.3f writer_gap_p99_ms=%.3f p99_from_next_ms=%.3f "
                "cpu_share=%.3f cpu_share_with_source=%.3f paints_per_s=%.1f\n",
                frames, logged, textLatencies.size(), latencies.size(), percentile(latencies, 50), percentile(latencies, 90),
                percentile(latencies, 99), percentile(latencies, 100), percentile(textLatencies, 50),
                percentile(textLatencies, 99), ms(worstLate), percentile(gaps, 99), percentile(fromNext, 99), busy,
                busyWithSource, paintsPerSecond);
    if (notShown > 0 || unpainted > 0) {
        std::printf("latency run FAILED: %ld of %ld frames never reached their log, %ld never painted\n",
                    notShown, frames, unpainted);
        return 2;
    }
    return 0;
}
