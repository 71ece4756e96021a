// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/acquisition/device_watch.h"

#include "core/time/timer.h"

namespace clocktest {

// Rescans on a timer and compares each result with the stored list, so the callback hears of
// differences only.
DeviceWatch::DeviceWatch(TimerFactory& timers, std::function<std::vector<SerialDevice>()> scan)
    : timer_(timers.createTimer("串口设备检测"), [this] { refresh(); }), scan_(std::move(scan)) {
    if (scan_) devices_ = scan_();
    timer_.setPeriod(kPollMs);
}

bool DeviceWatch::refresh() {
    if (!scan_) return false;
    std::vector<SerialDevice> now = scan_();
    if (now == devices_) return false;
    // Stored before the callback runs, so a listener calling devices() sees the new list.
    devices_ = std::move(now);
    if (onChange_) onChange_();
    return true;
}

}  // namespace clocktest
