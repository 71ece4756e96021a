// SPDX-License-Identifier: GPL-3.0-or-later
// What the user's own actions cost in a log box: each must stay well under 0.1 s, the
// longest the window may ever stop answering.
//
//   bench_logbox [benchmark flags]
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <string>
#include <vector>

#include "shell/display/log_box.h"
#include "shell/display/look.h"
#include "support/app_rig.h"

using namespace clocktest;
using namespace clocktest::testing;

namespace {

struct Box {
    LogBox box;
    explicit Box(int lines) {
        box.setFont(songFont(12));
        box.resize(160, 192);
        box.show();
        if (lines > 0) box.appendLine(logOfLines(lines));
        QCoreApplication::processEvents();
    }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
        QKeyEvent press(QEvent::KeyPress, k, mods, text);
        QApplication::sendEvent(&box, &press);
    }
    // Paints what is in view now, as the window would after the action.
    void paint() { box.viewport()->repaint(); }
};

// A paste of the largest size the box takes (1 Mi characters, 23 000 lines) at the end of
// a 200 000-line log, painted; then undone, so each run starts alike.
void BM_PasteLargest(benchmark::State& state) {
    Box b(200000);
    QString text;
    while (text.size() < LogBox::kLargestTransfer) text += QStringLiteral(" 14:30:2..-150.3 S ×\n");
    text.truncate(LogBox::kLargestTransfer);
    QGuiApplication::clipboard()->setText(text);
    for (auto _ : state) {
        b.box.setCaret(b.box.logText().end());
        b.box.paste();
        b.paint();
        state.PauseTiming();
        b.box.undo();
        state.ResumeTiming();
    }
}

// One key typed into the middle of a line of 2 MB, with the caret's rows in view.
void BM_KeyInLongLine(benchmark::State& state) {
    Box b(1000);
    b.box.appendLine(QString(2 * 1024 * 1024, QLatin1Char('w')) + QStringLiteral("\r\n"));
    b.box.setCaret({1000, 1024 * 1024});
    for (auto _ : state) {
        b.key(Qt::Key_unknown, Qt::NoModifier, QStringLiteral("k"));
        b.paint();
    }
}

// The caret moved a row down in a line of 2 MB, and the box repainted.
void BM_MoveDownInLongLine(benchmark::State& state) {
    Box b(0);
    b.box.appendLine(QString(2 * 1024 * 1024, QLatin1Char('w')) + QStringLiteral("\r\n"));
    b.box.setCaret({0, 0});
    for (auto _ : state) {
        b.key(Qt::Key_Down);
        b.paint();
    }
}

// 清屏 on a 200 000-line log and Ctrl+Z, each painted.
void BM_ClearAndUndo(benchmark::State& state) {
    Box b(200000);
    for (auto _ : state) {
        b.box.setText(QStringLiteral(" "));
        b.paint();
        b.box.undo();
        b.paint();
    }
}

// Ctrl+A and Ctrl+C on a 200 000-line log (4.4 M characters: cut to 1 Mi, with a message).
void BM_SelectAllAndCopy(benchmark::State& state) {
    Box b(200000);
    for (auto _ : state) {
        b.box.selectAll();
        b.box.copy();
        b.paint();
    }
}

// Scrolling by a page through a 200 000-line log, painted.
void BM_PageUp(benchmark::State& state) {
    Box b(200000);
    for (auto _ : state) {
        b.key(Qt::Key_PageUp);
        b.paint();
    }
}

// The program's own lines at the serial line's full rate: 384 lines a second reach a box,
// about 7 between two of the window's refreshes (57 a second). One iteration appends 7
// lines (each new, as readings are) and paints the whole view (about 12 rows), as after a
// scroll; following the end the box draws only the new rows, so this is an upper bound.
void BM_AppendAndPaint(benchmark::State& state) {
    Box b(1000);
    const int perRefresh = static_cast<int>(state.range(0));
    std::vector<std::string> lines;
    for (int i = 0; i < 1000; ++i)
        lines.push_back(i % 3 == 0 ? " 14:30:" + std::to_string(i % 60) + "..-" + std::to_string(i % 997) + " PPM \u00d7\r\n"
                                   : " 9:5:" + std::to_string(i % 60) + "...+" + std::to_string(i % 89) + " PPM !!!\r\n");
    std::size_t next = 0;
    for (auto _ : state) {
        for (int i = 0; i < perRefresh; ++i) b.box.appendUtf8(lines[next++ % lines.size()]);
        b.paint();
    }
    state.SetItemsProcessed(state.iterations() * perRefresh);
    // Kept layouts (for the record: none when the rows are drawn as glyph runs).
    state.counters["layouts"] = static_cast<double>(b.box.keptLayouts());
}

}  // namespace

BENCHMARK(BM_AppendAndPaint)->Arg(7)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_PasteLargest)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_KeyInLongLine)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_MoveDownInLongLine)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_ClearAndUndo)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SelectAllAndCopy)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PageUp)->Unit(benchmark::kMillisecond)->Iterations(200);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
