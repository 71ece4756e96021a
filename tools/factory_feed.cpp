// SPDX-License-Identifier: GPL-3.0-or-later
// factory-feed: benches for trying the factory view without a factory. Each simulated bench
// keeps its own record, as the program does, measures a unit with a serial on each of its
// five channels (a few readings a second, the unit's last reading decides), and forwards
// through the program's own forwarder. Not installed: ./scripts/run --factory uses it.
//
//   factory-feed --central CONNINFO --dir DIR [--benches N]
//
// Runs until SIGINT or SIGTERM, then ends its sessions cleanly and lets the forwarders
// send the rest.

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/central/forwarder.h"
#include "core/record/record_store.h"

namespace {

using namespace clocktest;

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int localOffsetMin() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return static_cast<int>(tm.tm_gmtoff / 60);
}

struct Bench {
    std::unique_ptr<RecordStore> store;
    std::unique_ptr<CentralForwarder> forwarder;
    int number = 0;
    double bias = 0;           // ppm: a bench that reads a little high
    int readingsLeft[5] = {};  // of the unit now on each channel
    std::string serial[5];
    int nextUnit = 1;
};

}  // namespace

int main(int argc, char** argv) {
    std::string central, dir;
    int benches = 2;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--central") central = argv[i + 1];
        else if (a == "--dir") dir = argv[i + 1];
        else if (a == "--benches") benches = std::atoi(argv[i + 1]);
    }
    if (central.empty() || dir.empty() || benches < 1 || benches > 50) {
        std::cerr << "usage: factory-feed --central CONNINFO --dir DIR [--benches 1..50]\n";
        return 2;
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::mt19937 random(12345);
    std::normal_distribution<double> spread(0.0, 6.0);
    std::vector<Bench> all(static_cast<std::size_t>(benches));
    const int offset = localOffsetMin();
    for (int b = 0; b < benches; ++b) {
        Bench& bench = all[static_cast<std::size_t>(b)];
        bench.number = b + 1;
        bench.bias = b == 1 ? 4.0 : 0.0;
        const std::filesystem::path home = std::filesystem::path(dir) / ("bench-" + std::to_string(b + 1));
        std::filesystem::create_directories(home);
        bench.store = std::make_unique<RecordStore>(home);
        if (!bench.store->open(nowMs()).recording) {
            std::cerr << "factory-feed: cannot open the record in " << home << "\n";
            return 1;
        }
        bench.store->startSession({nowMs(), "sim-" + std::to_string(b + 1), "0.1.0", "COM3", "/dev/pts/sim"});
        CentralSettings s;
        s.url = central;
        s.benchId = "sim-bench-" + std::to_string(b + 1);
        s.benchName = std::to_string(b + 1) + " 号测试台";
        bench.forwarder = std::make_unique<CentralForwarder>(s, bench.store->filePath());
        bench.forwarder->start();
    }

    std::atomic<bool> stopping{false};
    std::thread waiter([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        stopping = true;
    });
    // A reading per channel about every 2 s on each bench; a unit takes 6 to 12 readings.
    while (!stopping) {
        for (Bench& bench : all) {
            for (int ch = 1; ch <= 5 && !stopping; ++ch) {
                if (random() % 3 != 0) continue;
                int& left = bench.readingsLeft[ch - 1];
                if (left == 0) {
                    left = 6 + static_cast<int>(random() % 7);
                    char serial[32];
                    std::snprintf(serial, sizeof serial, "CK%02d%06d", bench.number, bench.nextUnit++);
                    bench.serial[ch - 1] = serial;
                }
                --left;
                // Settling after power-up: the first readings are far off, then it trims in.
                double v = bench.bias + spread(random) + (left > 3 ? 25.0 : 0.0);
                v = std::round(v * 10) / 10;
                char text[32];
                std::snprintf(text, sizeof text, "%+.1f", v);
                RecordedReading r{nowMs(), offset, ch, static_cast<std::uint8_t>(v < 0 ? 0x2D : 0x2B),
                                  static_cast<std::uint16_t>(std::abs(v) * 10), MeasureMode::Ppm, text, v, "20",
                                  judgeMagnitude(static_cast<float>(std::abs(v)), 20.0f), bench.serial[ch - 1]};
                bench.store->append(r);
            }
            bench.store->commit();
            bench.forwarder->saveProgress();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    waiter.join();
    for (Bench& bench : all) {
        bench.store->endSession(nowMs());
        bench.store->commit();
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (Bench& bench : all)
        while (std::chrono::steady_clock::now() < end && (bench.forwarder->saveProgress(), bench.forwarder->status().behind > 0))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (Bench& bench : all) {
        bench.forwarder->stop();
        bench.forwarder->saveProgress();
    }
    return 0;
}
