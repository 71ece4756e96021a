// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <vector>

#include "core/acquisition/serial_devices.h"
#include "core/time/timer.h"

namespace clocktest {

// Keeps the list of serial devices present, looking twice a second, so a plugged or
// pulled adapter shows within about half a second; says when the list changed. The scan
// is a function so tests hand in a list of their own.
class DeviceWatch {
public:
    static constexpr int kPollMs = 500;

    DeviceWatch(TimerFactory& timers, std::function<std::vector<SerialDevice>()> scan);
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }
    const std::vector<SerialDevice>& devices() const { return devices_; }
    // Looks now; true when the list changed.
    bool refresh();

private:
    TimerHandle timer_;
    std::function<std::vector<SerialDevice>()> scan_;
    std::function<void()> onChange_;
    std::vector<SerialDevice> devices_;
};

}  // namespace clocktest
