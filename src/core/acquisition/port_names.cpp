// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/acquisition/port_names.h"

namespace clocktest {

std::string portName(int portNumber) { return "COM" + std::to_string(portNumber); }

std::filesystem::path portDevicePath(const std::filesystem::path& workDir, int portNumber) {
    std::error_code ec;
    const auto local = workDir / portName(portNumber);
    // symlink_status: a dangling link still names the port the user meant.
    if (std::filesystem::exists(std::filesystem::symlink_status(local, ec))) return std::filesystem::absolute(local, ec);
    return "/dev/ttyS" + std::to_string(portNumber - 1);
}

}  // namespace clocktest
