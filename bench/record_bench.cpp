// SPDX-License-Identifier: GPL-3.0-or-later
// The measurement record's cost on the window's thread: appending and committing readings
// in batches of the sizes a chunk of serial bytes brings, the once-a-second sync, and the
// bytes on disk per reading. Real SQLite files in a scratch directory on the build machine's
// disk.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/record/record_store.h"

using namespace clocktest;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kT0 = 1797159845123;
constexpr int kReadingsPerSecond = 1920;  // the line's full rate, five channels

class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "record_bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Readings as the line gives them: channels round-robin, PPM values with one decimal digit,
// about one in seven failing the limit.
RecordedReading nthReading(std::int64_t n) {
    const int count = static_cast<int>((n * 7919) % 40000);
    std::string text = (n % 3 ? "+" : "-") + std::to_string(count / 10) + "." + std::to_string(count % 10);
    const double value = std::stod(text);
    return {kT0 + n, 480, static_cast<int>(n % 5) + 1, static_cast<std::uint8_t>(n % 3 ? 0 : 1),
            static_cast<std::uint16_t>(count), MeasureMode::Ppm, std::move(text), value, "20",
            count > 200 ? Verdict::Fail : Verdict::Pass, {}};
}

void openStore(RecordStore& store) {
    if (store.open(kT0).fault != RecordFault::None) throw std::runtime_error(store.status().detail);
    store.startSession({kT0, "bench", "0.1.0", "COM3", "/dev/null"});
}

// One iteration: a batch of readings appended and committed, as one chunk of serial bytes
// is. sync() runs once per simulated second of readings, inside the timing, as the shell's
// 1 s timer would.
void BM_RecordBatch(benchmark::State& state) {
    const auto batch = state.range(0);
    ScratchDir dir;
    RecordStore store(dir.path());
    openStore(store);
    std::int64_t n = 0, sinceSync = 0;
    for (auto _ : state) {
        for (std::int64_t i = 0; i < batch; ++i) store.append(nthReading(n++));
        store.commit();
        sinceSync += batch;
        if (sinceSync >= kReadingsPerSecond) {
            store.sync();
            sinceSync = 0;
        }
    }
    if (!store.status().recording) state.SkipWithError(store.status().detail.c_str());
    state.counters["readings_per_s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
    // Seconds of wall time per reading (shown with an SI prefix, e.g. 17.6u).
    state.counters["s_per_reading"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RecordBatch)->Arg(1)->Arg(8)->Arg(64)->UseRealTime();

// The 1 s timer's sync() after a second of readings at the line's full rate (committed in
// batches of 8): the WAL forced to disk and copied into the file.
void BM_RecordSyncAfterOneSecond(benchmark::State& state) {
    ScratchDir dir;
    RecordStore store(dir.path());
    openStore(store);
    std::int64_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kReadingsPerSecond; ++i) {
            store.append(nthReading(n++));
            if (i % 8 == 7) store.commit();
        }
        store.commit();
        state.ResumeTiming();
        store.sync();
    }
}
BENCHMARK(BM_RecordSyncAfterOneSecond)->UseRealTime()->Unit(benchmark::kMillisecond);

// sync() with nothing new since the last call: the shell's timer in a quiet second.
void BM_RecordSyncIdle(benchmark::State& state) {
    ScratchDir dir;
    RecordStore store(dir.path());
    openStore(store);
    store.append(nthReading(0));
    store.commit();
    store.sync();
    for (auto _ : state) benchmark::DoNotOptimize(store.sync());
}
BENCHMARK(BM_RecordSyncIdle);

// Bytes on disk per reading after 100 000 readings: the file plus its WAL, after the
// second's sync, while the session is still open (what a crash would leave).
void BM_RecordBytesPerReading(benchmark::State& state) {
    constexpr std::int64_t kReadings = 100000;
    double bytesPerReading = 0, fileBytesPerReading = 0, walBytes = 0;
    for (auto _ : state) {
        ScratchDir dir;
        RecordStore store(dir.path());
        openStore(store);
        for (std::int64_t n = 0; n < kReadings; ++n) {
            store.append(nthReading(n));
            if (n % 8 == 7) store.commit();
            if (n % kReadingsPerSecond == kReadingsPerSecond - 1) store.sync();
        }
        store.commit();
        store.sync();
        const auto file = store.filePath();
        const auto wal = fs::path(file.string() + "-wal");
        walBytes = static_cast<double>(fs::exists(wal) ? fs::file_size(wal) : 0);
        bytesPerReading = (static_cast<double>(fs::file_size(file)) + walBytes) / kReadings;
        fileBytesPerReading = static_cast<double>(fs::file_size(file)) / kReadings;
    }
    // The WAL does not grow with the record (it starts over after each sync and is cut back
    // to 4 MiB), so file_bytes_per_reading is what a long shift costs.
    state.counters["bytes_per_reading"] = bytesPerReading;
    state.counters["file_bytes_per_reading"] = fileBytesPerReading;
    state.counters["wal_kib"] = walBytes / 1024;
}
BENCHMARK(BM_RecordBytesPerReading)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
