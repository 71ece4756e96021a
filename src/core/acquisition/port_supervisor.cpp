// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/acquisition/port_supervisor.h"

#include <algorithm>

#include "core/time/timer.h"

namespace clocktest {

// Tracks whether the chosen port is open and times the attempts to reopen it. The timer and a
// device change both lead to attempt, which calls reopen_ and hands the outcome to settle, as
// chosen does for the first open. settle either closes the gap that lost began or asks
// scheduleNext for another wait.
PortSupervisor::PortSupervisor(TimerFactory& timers, std::function<std::int64_t()> clockMs, const WallClock& wall,
                               std::function<OpenOutcome()> reopen)
    : timer_(timers.createTimer("串口重连"), [this] { attempt(); }),
      clockMs_(std::move(clockMs)),
      wall_(wall),
      reopen_(std::move(reopen)) {}

void PortSupervisor::chosen(OpenOutcome outcome) {
    active_ = true;
    gap_.reset();
    delayMs_ = kFirstRetryMs;
    settle(outcome);
}

void PortSupervisor::lost() {
    // A repeated loss report must not restart the gap or the wait.
    if (!open_) return;
    open_ = false;
    gap_ = LinkGap{wall_.now(), 0, true};
    gapStartMs_ = clockMs_();
    // The delay is not reset here, so a port that keeps opening and dropping is retried ever more
    // slowly, up to the cap.
    scheduleNext(kAbsentRetryMs);
    if (onChange_) onChange_();
}

void PortSupervisor::devicesChanged() {
    if (active_ && !open_) attempt();
}

void PortSupervisor::frameReceived() {
    quietSinceMs_ = clockMs_();
    delayMs_ = kFirstRetryMs;
}

void PortSupervisor::attempt() {
    ++attempts_;
    settle(reopen_());
    if (onChange_) onChange_();
}

void PortSupervisor::settle(OpenOutcome outcome) {
    if (outcome == OpenOutcome::Opened) {
        open_ = true;
        quietSinceMs_ = clockMs_();
        if (gap_ && gap_->ongoing) {
            gap_->ongoing = false;
            gap_->lengthMs = clockMs_() - gapStartMs_;
        }
        timer_.setPeriod(0);
        return;
    }
    open_ = false;
    scheduleNext(outcome == OpenOutcome::Absent ? kAbsentRetryMs : kFailedRetryMs);
}

void PortSupervisor::scheduleNext(int capMs) {
    const int wait = std::min(delayMs_, capMs);
    // With a cap of 5000 the waits run 100, 200, 400, 800, 1600, 3200, 5000. When the cap falls to
    // 500, a longer delay is cut to 500 at once.
    delayMs_ = std::min(delayMs_ * 2, capMs);
    timer_.setPeriod(wait);
}

std::optional<std::int64_t> PortSupervisor::silentMs() const {
    if (!open_) return std::nullopt;
    const std::int64_t quiet = clockMs_() - quietSinceMs_;
    if (quiet < kSilentMs) return std::nullopt;
    return quiet;
}

std::optional<LinkGap> PortSupervisor::gap() const {
    if (!gap_) return std::nullopt;
    LinkGap g = *gap_;
    if (g.ongoing) g.lengthMs = clockMs_() - gapStartMs_;
    return g;
}

int PortSupervisor::retryDelayMs() const { return open_ || !active_ ? 0 : timer_.period(); }

}  // namespace clocktest
