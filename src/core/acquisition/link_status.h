// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace clocktest {

// What the link status line reports.
struct LinkStatus {
    std::string port;    // "COM3"
    std::string device;  // the device the item maps to, e.g. "/dev/ttyS2"
    bool open = false;
    std::string error;   // why it is not open, in the system's words; "" when not known
    std::uint64_t frames = 0;
    std::uint64_t bytesDropped = 0;
    std::optional<std::int64_t> msSinceLastFrame;  // none before the first frame
};

// Two lines: the port, its device and whether it is open (with a hint for a missing
// device or a missing dialout membership), then the frame counters and the time since
// the last frame in whole seconds.
std::string linkStatusText(const LinkStatus& status);

}  // namespace clocktest
