// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

namespace clocktest {

// Milliseconds on the system's clock that never jumps: what the program times pauses and
// ages by. Tests hand their virtual clock in instead.
inline std::int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A repeating timer with a period in milliseconds. Setting a period above 0 (re)starts
// it, so the first tick comes that long after the call, even when the period is
// unchanged; setting 0 stops it. The program backs this with QTimer, tests with a
// virtual clock that advances without sleeping.
class Timer {
public:
    virtual ~Timer() = default;
    virtual void setPeriod(int ms) = 0;
    virtual int period() const = 0;
    void setHandler(std::function<void()> handler) { handler_ = std::move(handler); }

protected:
    void fire() {
        if (handler_) handler_();
    }

private:
    std::function<void()> handler_;
};

// An owner's hold on one of the factory's timers: it sets the handler, and when the owner
// goes (its destructor, or a move over it) it stops the timer and forgets the handler, so
// a tick due later can never reach a dead owner. The timer itself stays with the factory,
// which must outlive every handle on its timers. Every class whose timer handler captures
// `this` holds its timer through one of these.
class TimerHandle {
public:
    TimerHandle() = default;
    TimerHandle(Timer& timer, std::function<void()> handler);
    TimerHandle(TimerHandle&& other) noexcept;
    TimerHandle& operator=(TimerHandle&& other) noexcept;
    TimerHandle(const TimerHandle&) = delete;
    TimerHandle& operator=(const TimerHandle&) = delete;
    ~TimerHandle() { release(); }

    // As Timer::setPeriod: above 0 (re)starts, 0 stops.
    void setPeriod(int ms) { timer_->setPeriod(ms); }
    int period() const { return timer_->period(); }
    explicit operator bool() const { return timer_ != nullptr; }

private:
    void release();

    Timer* timer_ = nullptr;
};

// Makes the program's timers, so that a whole window can run on a virtual clock.
class TimerFactory {
public:
    virtual ~TimerFactory() = default;
    // The timer is owned by the factory and lives as long as it; the name is the
    // timer's name in the window layout ("时钟1" ...). Whoever sets a handler on it holds
    // it through a TimerHandle.
    virtual Timer& createTimer(std::string_view name) = 0;
};

}  // namespace clocktest
