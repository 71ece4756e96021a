// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>

namespace clocktest {

// The port list offers COM1 to COM6; the program opens COM3 at start.
inline constexpr int kFirstPort = 1;
inline constexpr int kLastPort = 6;
inline constexpr int kStartPort = 3;

constexpr bool isPortNumber(int n) { return n >= kFirstPort && n <= kLastPort; }

// The device behind port number n (1 to 6, COM1 to COM6): an entry named "COMn" in the
// working directory when there is one (typically a symbolic link such as
// COM3 -> /dev/ttyUSB0), otherwise the n-th on-board serial port /dev/ttyS{n-1}.
std::filesystem::path portDevicePath(const std::filesystem::path& workDir, int portNumber);

std::string portName(int portNumber);  // "COM3"

}  // namespace clocktest
