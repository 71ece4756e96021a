// SPDX-License-Identifier: GPL-3.0-or-later
// What it costs to look for serial devices, which the window does twice a second on its
// own thread: the program's read of /sys/class/tty and /dev/serial/by-id against Qt's
// QSerialPortInfo::availablePorts() on the same machine.
#include <benchmark/benchmark.h>

#include <QSerialPortInfo>

#include "core/acquisition/serial_devices.h"

namespace {

void BM_ScanSerialDevices(benchmark::State& state) {
    std::size_t found = 0;
    for (auto _ : state) {
        found = clocktest::scanSerialDevices().size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["devices"] = static_cast<double>(found);
}
BENCHMARK(BM_ScanSerialDevices)->Unit(benchmark::kMillisecond);

void BM_QtAvailablePorts(benchmark::State& state) {
    qsizetype found = 0;
    for (auto _ : state) {
        found = QSerialPortInfo::availablePorts().size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["devices"] = static_cast<double>(found);
}
BENCHMARK(BM_QtAvailablePorts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
