// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/acquisition/serial_devices.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <system_error>

#include "core/text/words.h"

namespace clocktest {

namespace fs = std::filesystem;

namespace {

// A sysfs attribute's first line, "" when it is missing.
std::string attribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    // A file that cannot be opened leaves line empty, so callers cannot tell a missing attribute
    // from a blank one.
    std::getline(in, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    return line;
}

// The by-id links, keyed by the device node name they lead to ("ttyUSB0").
std::map<std::string, std::string> byIdNames(const SystemPaths& paths) {
    std::map<std::string, std::string> names;
    std::error_code ec;
    const fs::path dir = paths.dev / "serial" / "by-id";
    // Without a by-id directory the iterator sets ec, the loop does not run and the map stays
    // empty.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code linkEc;
        // Reads the link's own text, so the target need not exist. An entry that is not a link
        // gives an error and is skipped.
        const fs::path target = fs::read_symlink(it->path(), linkEc);
        if (linkEc) continue;
        // udev writes ../../ttyUSB0; the node's name is what identifies it.
        const std::string node = target.filename().string();
        auto [pos, inserted] = names.emplace(node, it->path().string());
        // Two names for one node (an adapter with an interface suffix and without):
        // the shorter is what a person would type.
        if (!inserted && it->path().string().size() < pos->second.size()) pos->second = it->path().string();
    }
    return names;
}

// Walks up from the tty's device to the USB device that carries the identity.
void readUsbIdentity(const fs::path& device, SerialDevice& out) {
    std::error_code ec;
    // The "device" entry in sysfs is a link. It has to be resolved first, or parent_path would
    // climb the class directory instead of the real device tree.
    fs::path dir = fs::canonical(device, ec);
    if (ec) return;
    // Stops at the root or after eight levels. A device with no idVendor above it is not USB and
    // keeps its identity fields empty.
    for (int depth = 0; depth < 8 && dir.has_relative_path(); ++depth, dir = dir.parent_path()) {
        // The tty hangs below a USB interface, while idVendor and its neighbours sit on the USB
        // device further up. The nearest directory with that file wins.
        if (!fs::exists(dir / "idVendor", ec)) continue;
        out.vendorId = attribute(dir / "idVendor");
        out.productId = attribute(dir / "idProduct");
        out.manufacturer = attribute(dir / "manufacturer");
        out.product = attribute(dir / "product");
        out.serialNumber = attribute(dir / "serial");
        return;
    }
}

// "ttyUSB0" does not match, as its fourth letter is U, and a bare "ttyS" without a number is
// refused.
bool isOnBoardName(const std::string& name) { return name.starts_with("ttyS") && name.size() > 4; }

}  // namespace

std::vector<SerialDevice> scanSerialDevices(const SystemPaths& paths) {
    std::vector<SerialDevice> devices;
    const auto byId = byIdNames(paths);
    std::error_code ec;
    for (fs::directory_iterator it(paths.sys / "class" / "tty", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code devEc;
        // Virtual terminals, the console and pseudo-terminals have no device behind them.
        if (!fs::exists(it->path() / "device", devEc)) continue;
        // Only an explicit "0" drops the port. A missing type reads as "" and the port stays in
        // the list.
        if (isOnBoardName(name) && attribute(it->path() / "type") == "0") continue;
        SerialDevice d;
        d.path = (paths.dev / name).string();
        if (const auto found = byId.find(name); found != byId.end()) d.byId = found->second;
        readUsbIdentity(it->path() / "device", d);
        devices.push_back(std::move(d));
    }
    // Directory order is unspecified, so sorting keeps the list steady between scans. The
    // comparison is by text, which puts ttyUSB10 before ttyUSB2.
    std::sort(devices.begin(), devices.end(), [](const SerialDevice& a, const SerialDevice& b) { return a.path < b.path; });
    return devices;
}

UartPresence onBoardUart(const std::string& devicePath, const SystemPaths& paths) {
    const std::string name = fs::path(devicePath).filename().string();
    // The path is compared as written and links are not resolved. "/dev/ttyS2" qualifies, while a
    // COM3 link in a working directory is NotOnBoard even if it leads there.
    if (fs::path(devicePath).parent_path() != paths.dev || !isOnBoardName(name)) return UartPresence::NotOnBoard;
    const std::string type = attribute(paths.sys / "class" / "tty" / name / "type");
    // An empty type means sysfs has no such entry or reports no type for it, so nothing can be
    // said about a UART.
    if (type.empty()) return UartPresence::NotOnBoard;
    return type == "0" ? UartPresence::Absent : UartPresence::Present;
}

std::string deviceLabel(const SerialDevice& device) {
    const std::string node = fs::path(device.path).filename().string();
    // The by-id name does not tell which node it currently leads to, so the node is added. Without
    // one the full path stands alone.
    std::string text = device.byId.empty() ? device.path : device.byId + " → " + node;
    if (!device.vendorId.empty()) text += " · " + device.vendorId + ":" + device.productId;
    std::string maker = device.manufacturer;
    if (!device.product.empty()) maker += (maker.empty() ? "" : " ") + device.product;
    if (!maker.empty()) text += " · " + maker;
    if (!device.serialNumber.empty()) text += fill(translate("SerialDevices", " · 序列号 %1"), {device.serialNumber});
    // The name alone is not enough: a port with a USB vendor id is not labelled as on-board.
    if (device.vendorId.empty() && isOnBoardName(node)) text += translate("SerialDevices", " · 主板串口");
    return text;
}

std::string detectedSummary(const std::vector<SerialDevice>& devices) {
    if (devices.empty()) return translate("SerialDevices", "没有检测到串口设备");
    std::string text;
    for (const SerialDevice& d : devices) {
        if (!text.empty()) text += translate("SerialDevices", "、");
        text += fs::path(d.path).filename().string();
        std::string what;
        if (!d.vendorId.empty()) what = d.vendorId + ":" + d.productId;
        if (!d.manufacturer.empty()) what += (what.empty() ? "" : " ") + d.manufacturer;
        // The brackets appear only when there is something to put in them, so an on-board port
        // without USB details shows as "ttyS0".
        if (!what.empty()) text += fill(translate("SerialDevices", "（%1）"), {what});
    }
    return text;
}

}  // namespace clocktest
