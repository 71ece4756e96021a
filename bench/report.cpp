// SPDX-License-Identifier: GPL-3.0-or-later
// Turns one run of the benchmarks into the summary block and the log-cost chart.
//
//   bench_report CORE_JSON GUI_JSON MEMORY_TXT LATENCY_TXT CHART_PNG
//
// The JSON files are Google Benchmark's output; the text files hold the lines that
// bench_gui --memory and bench_latency print, one run a line.
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

namespace {

struct Median {
    double cpuUs = 0;        // process CPU time per reading
    double itemsPerS = 0;
    double realUs = 0;       // wall time per reading
};

// Median aggregates by benchmark name and argument, e.g. "BM_FullPath" → {1000 → ...}.
std::map<QString, std::map<int, Median>> readMedians(const QString& path) {
    std::map<QString, std::map<int, Median>> out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return out;
    const QJsonArray runs = QJsonDocument::fromJson(file.readAll()).object().value("benchmarks").toArray();
    for (const auto& v : runs) {
        const QJsonObject run = v.toObject();
        if (run.value("aggregate_name").toString() != "median") continue;
        const QStringList parts = run.value("run_name").toString().split('/');
        const int arg = parts.size() > 1 ? parts[1].toInt() : 0;
        const QString unit = run.value("time_unit").toString();
        const double scale = unit == "ns" ? 1e-3 : unit == "ms" ? 1e3 : unit == "s" ? 1e6 : 1.0;
        out[parts[0]][arg] = {run.value("cpu_time").toDouble() * scale, run.value("items_per_second").toDouble(),
                              run.value("real_time").toDouble() * scale};
    }
    return out;
}

// A counter of the first run of a benchmark (one that runs once, such as a size measure).
double recordCounter(const QString& path, const char* benchmark, const char* counter) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return NAN;
    const QJsonArray runs = QJsonDocument::fromJson(file.readAll()).object().value("benchmarks").toArray();
    for (const auto& v : runs) {
        const QJsonObject run = v.toObject();
        if (run.value("run_name").toString().startsWith(QLatin1String(benchmark)))
            return run.value(QLatin1String(counter)).toDouble(NAN);
    }
    return NAN;
}

// The median of `key=value` over the lines of a text file.
double medianOf(const QString& path, const QString& key, int* runs = nullptr) {
    std::vector<double> values;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QRegularExpression re(QStringLiteral("\\b%1=([-0-9.]+)").arg(key));
        for (const QByteArray& line : file.readAll().split('\n')) {
            const auto m = re.match(QString::fromUtf8(line));
            if (m.hasMatch()) values.push_back(m.captured(1).toDouble());
        }
    }
    if (runs) *runs = static_cast<int>(values.size());
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double ratio(double a, double b) { return b > 0 ? a / b : NAN; }

// µs per reading against log length, both axes logarithmic: the same reading path with the
// log line going into the program's log box and into Qt's own QPlainTextEdit.
bool drawChart(const std::map<int, Median>& program, const std::map<int, Median>& naive, const QString& png) {
    QImage image(900, 560, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF plot(90, 50, 770, 430);
    double yMin = 1e9, yMax = 0;
    for (const auto* series : {&program, &naive})
        for (const auto& [lines, m] : *series) {
            yMin = std::min(yMin, m.cpuUs);
            yMax = std::max(yMax, m.cpuUs);
        }
    if (yMax <= 0) return false;
    const double lyMin = std::floor(std::log10(yMin)), lyMax = std::ceil(std::log10(yMax));
    const double lxMin = std::log10(500.0), lxMax = std::log10(400000.0);
    const auto at = [&](double lines, double us) {
        return QPointF(plot.left() + (std::log10(lines) - lxMin) / (lxMax - lxMin) * plot.width(),
                       plot.bottom() - (std::log10(us) - lyMin) / (lyMax - lyMin) * plot.height());
    };

    QFont font = p.font();
    font.setPixelSize(13);
    p.setFont(font);
    p.setPen(QColor(220, 220, 220));
    for (double e = lyMin; e <= lyMax; ++e) p.drawLine(at(500, std::pow(10, e)), at(400000, std::pow(10, e)));
    for (int lines : {1000, 10000, 100000}) p.drawLine(at(lines, std::pow(10, lyMin)), at(lines, std::pow(10, lyMax)));
    p.setPen(Qt::black);
    p.drawRect(plot);
    for (double e = lyMin; e <= lyMax; ++e) {
        const QPointF pt = at(500, std::pow(10, e));
        p.drawText(QRectF(0, pt.y() - 10, plot.left() - 8, 20), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(std::pow(10, e), 'f', 0));
    }
    for (int lines : {1000, 5000, 10000, 50000, 100000, 200000}) {
        const QPointF pt = at(lines, std::pow(10, lyMin));
        p.drawLine(pt, pt + QPointF(0, 5));
        p.drawText(QRectF(pt.x() - 40, pt.y() + 6, 80, 20), Qt::AlignCenter,
                   lines >= 1000 ? QStringLiteral("%1k").arg(lines / 1000) : QString::number(lines));
    }
    p.drawText(QRectF(plot.left(), plot.bottom() + 28, plot.width(), 20), Qt::AlignCenter,
               QStringLiteral("lines in each log box"));
    p.save();
    p.translate(22, plot.center().y());
    p.rotate(-90);
    p.drawText(QRectF(-150, -10, 300, 20), Qt::AlignCenter, QStringLiteral("µs of CPU per reading (median)"));
    p.restore();
    font.setPixelSize(16);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRectF(0, 10, image.width(), 30), Qt::AlignCenter,
               QStringLiteral("Cost of one reading on the full path against log length"));

    const auto drawSeries = [&](const std::map<int, Median>& series, const QColor& colour, const QString& name, int row) {
        QPainterPath path;
        for (const auto& [lines, m] : series) {
            const QPointF pt = at(lines, m.cpuUs);
            if (path.elementCount() == 0) path.moveTo(pt);
            else path.lineTo(pt);
        }
        p.setPen(QPen(colour, 2.5));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        p.setBrush(colour);
        QFont small = p.font();
        small.setPixelSize(12);
        small.setBold(false);
        p.setFont(small);
        for (const auto& [lines, m] : series) {
            const QPointF pt = at(lines, m.cpuUs);
            p.setPen(QPen(colour, 2.5));
            p.drawEllipse(pt, 4, 4);
            p.setPen(colour.darker(130));
            p.drawText(QRectF(pt.x() - 50, pt.y() - 24, 100, 16), Qt::AlignCenter, QString::number(m.cpuUs, 'f', m.cpuUs < 100 ? 1 : 0));
        }
        p.setPen(QPen(colour, 2.5));
        const QPointF l(plot.left() + 16, plot.top() + 20 + 22 * row);
        p.drawLine(l, l + QPointF(28, 0));
        p.setPen(Qt::black);
        p.drawText(l + QPointF(36, 5), name);
    };
    drawSeries(naive, QColor(200, 40, 40), QStringLiteral("Qt's QPlainTextEdit, appendPlainText per reading"), 0);
    drawSeries(program, QColor(30, 90, 200), QStringLiteral("the program: LogBox::appendLine"), 1);
    p.end();
    return image.save(png);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 9) {
        std::fprintf(stderr, "usage: bench_report CORE_JSON GUI_JSON MEMORY_TXT LATENCY_TXT RECORD_JSON CHART_PNG "
                             "LATENCY_PACKETS_TXT WAKE_TXT\n");
        return 2;
    }
    const auto core = readMedians(QString::fromLocal8Bit(argv[1]));
    const auto gui = readMedians(QString::fromLocal8Bit(argv[2]));
    const auto value = [](const auto& table, const char* name, int arg) {
        const auto f = table.find(QString::fromLatin1(name));
        if (f == table.end()) return Median{NAN, NAN, NAN};
        const auto a = f->second.find(arg);
        return a == f->second.end() ? Median{NAN, NAN, NAN} : a->second;
    };
    int memoryRuns = 0, latencyRuns = 0;
    const double bytesPerLine = medianOf(QString::fromLocal8Bit(argv[3]), "bytes_per_line", &memoryRuns);
    const double p99 = medianOf(QString::fromLocal8Bit(argv[4]), "p99_ms", &latencyRuns);

    std::printf("core_frames_per_s %.0f\n", value(core, "BM_AssembleAndDecode", 0).itemsPerS);
    std::printf("gui_frames_per_s %.0f\n", value(gui, "BM_FullPath", 100000).itemsPerS);
    std::printf("log_cost_ratio %.2f\n",
                ratio(value(gui, "BM_FullPath", 200000).cpuUs, value(gui, "BM_FullPath", 1000).cpuUs));
    std::printf("log_bytes_per_line %.0f\n", bytesPerLine);
    // Qt's own text box against the program's log box, the same path, 100 000 lines a box.
    std::printf("naive_slowdown %.2f\n",
                ratio(value(gui, "BM_MirrorNaiveWay", 100000).cpuUs, value(gui, "BM_MirrorProgramWay", 100000).cpuUs));
    std::printf("latency_p99_ms %.2f\n", p99);
    // The program's own part: from the write of the frame that completes a frame to the
    // value box, without the bench's writer thread running late.
    std::printf("latency_p99_program_ms %.2f\n", medianOf(QString::fromLocal8Bit(argv[4]), "p99_from_next_ms"));
    std::printf("cpu_share %.2f\n", medianOf(QString::fromLocal8Bit(argv[4]), "cpu_share"));
    // What keeping every reading in the record costs the full path, and the disk per reading.
    std::printf("record_cost_pct %.1f\n",
                (ratio(value(gui, "BM_FullPath", 100000).cpuUs, value(gui, "BM_FullPathWithoutRecord", 100000).cpuUs) -
                 1.0) * 100.0);
    // The same on the window's thread's CPU alone, and in wall time: what the record
    // takes from the window's pace, its writer threads running beside it on another core.
    std::printf("record_cost_window_thread_pct %.1f\n",
                (ratio(value(gui, "BM_FullPathWindowThread", 100000).cpuUs,
                       value(gui, "BM_FullPathWithoutRecordWindowThread", 100000).cpuUs) -
                 1.0) * 100.0);
    std::printf("record_cost_wall_pct %.1f\n",
                (ratio(value(gui, "BM_FullPath", 100000).realUs, value(gui, "BM_FullPathWithoutRecord", 100000).realUs) -
                 1.0) * 100.0);
    std::printf("record_bytes_per_reading %.1f\n", recordCounter(QString::fromLocal8Bit(argv[5]), "BM_RecordBytesPerReading",
                                                                   "bytes_per_reading"));
    // The line handed over in ten-frame packets, as a USB adapter does, and what a bare
    // wake costs this machine: the part of cpu_share that is not the program's work.
    const QString packets = QString::fromLocal8Bit(argv[7]);
    std::printf("cpu_share_packets_of_10 %.2f\n", medianOf(packets, "cpu_share"));
    std::printf("latency_p99_packets_of_10_ms %.2f\n", medianOf(packets, "p99_ms"));
    std::printf("wake_floor_cpu_share %.3f\n", medianOf(QString::fromLocal8Bit(argv[8]), "cpu_share"));

    const auto program = gui.find(QStringLiteral("BM_MirrorProgramWay"));
    const auto naive = gui.find(QStringLiteral("BM_MirrorNaiveWay"));
    if (program == gui.end() || naive == gui.end() || !drawChart(program->second, naive->second, QString::fromLocal8Bit(argv[6]))) {
        std::fprintf(stderr, "no chart drawn\n");
        return 1;
    }
    return 0;
}
