// SPDX-License-Identifier: GPL-3.0-or-later
// The floor under the program's CPU at the line rate on a given machine: what a thread
// that does nothing but wait in poll() on a pseudo-terminal and read each frame as it
// comes costs, at the line's 1 920 frames a second, with no Qt, no window and no record.
//
//   bench_wake [SECONDS] [--qt]      (default 10 s)
//
// With --qt the reader is Qt's event loop instead (a QCoreApplication, the same event
// dispatcher the program runs on, and a QSocketNotifier on the terminal): the difference
// is what the event loop's pass adds to each wake, still before any of the program.
// A writer thread writes six-byte frames into the master side on absolute deadlines,
// one every 1/1920 s, as bench_latency's writer does; the reader thread polls the slave
// side, reads what is there and polls again. Printed on one line: the reads and wakes
// per second, the reader thread's CPU per wake (µs) and its share of one core. The
// program wakes about as often (one read a frame at this rate), so the share is the part
// of its cpu_share that any reader doing that on this machine pays: on a virtual machine
// mostly the hypervisor's cost of putting a thread to sleep and waking it.
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "support/pty_pair.h"

namespace {

constexpr long kFramesPerSecond = 1920;

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double wallSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    bool viaQt = false;
    double seconds = 10.0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--qt") == 0)
            viaQt = true;
        else
            seconds = std::atof(argv[i]);
    }
    if (!(seconds > 0.0)) {
        std::fprintf(stderr, "bench_wake: SECONDS must be a positive number\n");
        return 2;
    }
    clocktest::testing::PtyPair pty;
    if (!pty.ok()) {
        std::fprintf(stderr, "bench_wake: no pseudo-terminal\n");
        return 1;
    }
    const int fd = ::open(pty.slavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        std::perror("bench_wake: open");
        return 1;
    }

    const long frames = static_cast<long>(seconds * kFramesPerSecond);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        const unsigned char frame[6] = {0xDB, 0xA9, 0x01, 0x00, 0x10, 0x00};
        timespec due{};
        clock_gettime(CLOCK_MONOTONIC, &due);
        for (long i = 0; i < frames; ++i) {
            due.tv_nsec += 1'000'000'000L / kFramesPerSecond;
            if (due.tv_nsec >= 1'000'000'000L) {
                due.tv_nsec -= 1'000'000'000L;
                ++due.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
            if (!pty.write(frame, sizeof frame)) break;
        }
        done = true;
    });

    long wakes = 0, reads = 0, bytes = 0;
    char buffer[4096];
    auto readOnce = [&] {
        ++wakes;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            ++reads;
            bytes += n;
        }
    };
    int qtArgc = 1;
    std::unique_ptr<QCoreApplication> app(viaQt ? new QCoreApplication(qtArgc, argv) : nullptr);
    const double cpuStart = threadCpuSeconds();
    const double wallStart = wallSeconds();
    if (app) {
        QSocketNotifier notifier(fd, QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &notifier, [&] {
            readOnce();
            if (bytes >= frames * 6) QCoreApplication::quit();
        });
        // Ends the loop should the writer stop short of the bytes. Its own wakes, 20 a
        // second, are not counted as wakes (their CPU is, about 1 % of the frames').
        QTimer finished;
        QObject::connect(&finished, &QTimer::timeout, &finished, [&] {
            if (done) QTimer::singleShot(200, &finished, [] { QCoreApplication::quit(); });
        });
        finished.start(50);
        QCoreApplication::exec();
    } else {
        pollfd p{fd, POLLIN, 0};
        while (!done || bytes < frames * 6) {
            if (::poll(&p, 1, 50) <= 0) {
                if (done) break;
                continue;
            }
            readOnce();
        }
    }
    const double cpu = threadCpuSeconds() - cpuStart;
    const double wall = wallSeconds() - wallStart;
    writer.join();
    ::close(fd);
    std::printf("wake%s frames=%ld bytes_read=%ld reads_per_s=%.0f wakes_per_s=%.0f cpu_us_per_wake=%.1f cpu_share=%.3f\n",
                viaQt ? "_qt" : "", frames, bytes, static_cast<double>(reads) / wall, static_cast<double>(wakes) / wall,
                wakes > 0 ? cpu * 1e6 / static_cast<double>(wakes) : 0.0, cpu / wall);
    return bytes == frames * 6 ? 0 : 1;
}
