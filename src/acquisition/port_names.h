#pragma once

#include <filesystem>
#include <string>

namespace clocktest {

// The device behind port number n (1 to 6, COM1 to COM6): an entry named "COMn" in the
// working directory when there is one (typically a symbolic link such as
// COM3 -> /dev/ttyUSB0), otherwise the n-th on-board serial port /dev/ttyS{n-1}.
std::filesystem::path portDevicePath(const std::filesystem::path& workDir, int portNumber);

std::string portName(int portNumber);  // "COM3"

}  // namespace clocktest
