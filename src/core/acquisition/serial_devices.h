// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace clocktest {

// A serial device present on this machine, with what tells it apart from others.
struct SerialDevice {
    std::string path = {};          // the device node, e.g. "/dev/ttyUSB0"
    std::string byId = {};          // its stable name under /dev/serial/by-id, "" when it has none
    std::string vendorId = {};      // USB vendor and product as four hex digits, "" when not USB
    std::string productId = {};
    std::string manufacturer = {};  // as the USB device reports them, "" when it does not
    std::string product = {};
    std::string serialNumber = {};

    // What a COM link should point at: the by-id name survives replugging into another
    // socket and a reboot, the bare node (ttyUSB0, ttyUSB1 ...) does not.
    const std::string& stableName() const { return byId.empty() ? path : byId; }
    friend bool operator==(const SerialDevice&, const SerialDevice&) = default;
};

// Where the kernel shows its devices; tests hand in a small tree of their own.
struct SystemPaths {
    std::filesystem::path sys = "/sys";
    std::filesystem::path dev = "/dev";
};

// The serial ports present, from /sys/class/tty (what QSerialPortInfo reads too, but in
// about a millisecond instead of the 40 ms it takes to probe every tty, bench_device_scan,
// so it can be polled on the window's thread). A tty counts when it has a device behind it; an
// on-board ttyS whose UART type is 0 (no chip answered at its address) is left out.
// Sorted by device path.
std::vector<SerialDevice> scanSerialDevices(const SystemPaths& paths = {});

// Whether an on-board port has a UART behind it, by the "type" the serial driver
// reports (the value TIOCGSERIAL gives; 0 is PORT_UNKNOWN).
enum class UartPresence { Present, Absent, NotOnBoard };
UartPresence onBoardUart(const std::string& devicePath, const SystemPaths& paths = {});

// One line for the list: "/dev/serial/by-id/usb-FTDI_FT232R_A10K-if00-port0 → ttyUSB0 ·
// 0403:6001 · FTDI FT232R USB UART · 序列号 A10K".
std::string deviceLabel(const SerialDevice& device);

// The devices in a few words for the status line: "ttyUSB0（0403:6001 FTDI）、ttyS0"
// or "没有检测到串口设备".
std::string detectedSummary(const std::vector<SerialDevice>& devices);

}  // namespace clocktest
