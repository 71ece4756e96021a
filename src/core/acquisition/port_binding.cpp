// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/acquisition/port_binding.h"

#include <unistd.h>

#include <system_error>

#include "core/acquisition/port_fault.h"
#include "core/acquisition/port_names.h"

namespace clocktest {

namespace fs = std::filesystem;

BindResult bindPort(const fs::path& workDir, int portNumber, const std::string& target) {
    const std::string name = portName(portNumber);
    if (!isPortNumber(portNumber) || target.empty()) return {false, "没有选中设备"};
    const fs::path link = workDir / name;
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(link, ec);
    if (fs::exists(st) && !fs::is_symlink(st))
        return {false, "工作目录中的 " + name + " 不是链接，没有改动它；请先把它移走或改名（" + link.string() + "）"};

    const fs::path temp = workDir / ("." + name + ".bind-" + std::to_string(::getpid()));
    fs::remove(temp, ec);
    fs::create_symlink(target, temp, ec);
    if (!ec) fs::rename(temp, link, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return {false, "无法在 " + workDir.string() + " 中建立链接 " + name + "：" + systemErrorText(ec.value())};
    }
    return {true, {}};
}

}  // namespace clocktest
