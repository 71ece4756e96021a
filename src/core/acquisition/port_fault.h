// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace clocktest {

// Why a port is not open, in the terms the status line explains it.
enum class PortFault {
    None,
    NotFound,   // no such device: not plugged in, or the COM link leads nowhere
    NoAccess,   // the user may not open it (not in the dialout group)
    Busy,       // another program has it open exclusively
    Locked,     // another program holds its lock file
    StaleLock,  // a lock file left by a program that has ended, which this user cannot remove
    NotSerial,  // it opens, but is no serial line (a plain file, /dev/null)
    Vanished,   // it was open and went away: adapter pulled, unit switched off
    Failed,     // anything else, with the system's reason in the detail
};

// What the status line says after "未打开 — ": the reason in plain Chinese, then what to
// do about it; `detail` names the holder, the lock file or the system's reason.
std::string portFaultText(PortFault fault, const std::string& detail = {});

// A system error number in plain Chinese ("找不到文件或设备", "没有权限" ...).
std::string systemErrorText(int error);

}  // namespace clocktest
