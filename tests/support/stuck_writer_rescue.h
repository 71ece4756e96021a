// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace clocktest::testing {

// Opens the FIFO's reading end only if a write is still stuck after 5 s, so a save that
// blocks shows up as a failed test rather than a hung one.
class StuckWriterRescue {
public:
    explicit StuckWriterRescue(std::filesystem::path fifo) : fifo_(std::move(fifo)) {
        thread_ = std::thread([this] {
            for (int i = 0; i < 500 && !done_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (done_) return;
            rescued_ = true;
            const int fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
            char buffer[65536];
            for (int i = 0; i < 100 && fd >= 0 && !done_; ++i) {
                [[maybe_unused]] const auto n = ::read(fd, buffer, sizeof buffer);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (fd >= 0) ::close(fd);
        });
    }
    ~StuckWriterRescue() { finish(); }
    bool finish() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        return rescued_;
    }

private:
    std::filesystem::path fifo_;
    std::atomic<bool> done_{false};
    std::atomic<bool> rescued_{false};
    std::thread thread_;
};

}  // namespace clocktest::testing
