// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/acquisition/port_fault.h"
#include "core/acquisition/port_supervisor.h"

namespace clocktest {

// What the link status line reports.
struct LinkStatus {
    std::string port;    // "COM3"
    std::string device;  // the device the item maps to, e.g. "/dev/ttyS2"
    bool open = false;
    PortFault fault = PortFault::None;  // why it is not open
    std::string faultDetail;            // the holder, the lock file or the system's reason
    std::uint64_t frames = 0;
    std::uint64_t bytesDropped = 0;
    std::uint64_t framesDropped = 0;  // cut short or stretched, never shown
    std::optional<std::int64_t> msSinceLastFrame;  // none before the first frame
    std::optional<std::int64_t> silentMs;          // open, but no frame for this long
    bool noUart = false;                           // an on-board port with no UART behind it
    std::string detected;                          // the serial devices present, in a few words
    std::optional<LinkGap> gap;                    // the port was away (or is)
    int retryMs = 0;                               // the next attempt to reopen, 0 for none
};

// The port, its device and whether it is open — or why not and what to do; a port that
// is open but silent, or that cannot deliver anything, says so and names the devices
// found; a gap is told with its start and length. The last line holds the frame
// counters and the time since the last frame in whole seconds.
std::string linkStatusText(const LinkStatus& status);
// The same without the counters' line: what changes only when the port's state does.
std::string linkStateText(const LinkStatus& status);

}  // namespace clocktest
