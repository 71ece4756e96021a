// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "core/judging/reading_listener.h"
#include "core/time/timer.h"
#include "core/time/wall_clock.h"

namespace clocktest {

// What an attempt to open the chosen port came to.
enum class OpenOutcome {
    Opened,
    Absent,  // the device is not there (yet): worth watching closely
    Failed,  // it is there but would not open: worth trying now and then
};

// A time the port was away: since when, and for how long.
struct LinkGap {
    WallTime since;
    std::int64_t lengthMs = 0;
    bool ongoing = true;
};

// Keeps the chosen port open without the operator's help. When the open port goes away
// (adapter pulled, unit off, simulator ended) or the chosen one would not open, it tries
// again on a timer that backs off — 100, 200, 400 ms, then every 500 ms while the device
// is absent, so it is back within about half a second of reappearing, and up to every
// 5 s for a device that is there but refuses, which costs next to nothing — and at once
// when the list of devices changes. A port that opens and fails again at once is not
// retried faster: the delay starts again only when a frame arrives. It also tells when
// the open port has been silent for a while. It decides; the caller's `reopen` does the
// opening (and drops any half frame).
class PortSupervisor final : public ReadingListener {
public:
    static constexpr int kFirstRetryMs = 100;
    static constexpr int kAbsentRetryMs = 500;
    static constexpr int kFailedRetryMs = 5000;
    static constexpr std::int64_t kSilentMs = 5000;

    PortSupervisor(TimerFactory& timers, std::function<std::int64_t()> clockMs, const WallClock& wall,
                   std::function<OpenOutcome()> reopen);
    PortSupervisor(const PortSupervisor&) = delete;
    PortSupervisor& operator=(const PortSupervisor&) = delete;

    // The user chose an item (or the program started) and the port was opened or not:
    // the old gap is forgotten, the delay starts again.
    void chosen(OpenOutcome outcome);
    // Called after every attempt and loss, for whoever shows the state.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }
    // The open port failed and was closed.
    void lost();
    // The detected devices changed: the chosen one may be back.
    void devicesChanged();

    void frameReceived() override;
    void readingJudged(const JudgedReading&) override {}

    bool open() const { return open_; }
    // How long the open port has delivered no frame, once that is kSilentMs or more.
    std::optional<std::int64_t> silentMs() const;
    // The gap now going on, or the last one since the item was chosen.
    std::optional<LinkGap> gap() const;
    // Milliseconds until the next attempt; 0 while open or not trying.
    int retryDelayMs() const;
    std::uint64_t attempts() const { return attempts_; }

private:
    void attempt();
    void settle(OpenOutcome outcome);
    void scheduleNext(int capMs);

    TimerHandle timer_;
    std::function<std::int64_t()> clockMs_;
    const WallClock& wall_;
    std::function<OpenOutcome()> reopen_;
    std::function<void()> onChange_;
    bool open_ = false;
    bool active_ = false;  // an item has been chosen
    int delayMs_ = kFirstRetryMs;
    std::int64_t quietSinceMs_ = 0;  // when the port opened or the last frame came
    std::optional<LinkGap> gap_;
    std::int64_t gapStartMs_ = 0;
    std::uint64_t attempts_ = 0;
};

}  // namespace clocktest
