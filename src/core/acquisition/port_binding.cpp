// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/acquisition/port_binding.h"

#include <unistd.h>

#include <system_error>

#include "core/acquisition/port_fault.h"
#include "core/acquisition/port_names.h"
#include "core/text/words.h"

namespace clocktest {

namespace fs = std::filesystem;

// Points the COMn entry at a device by making a symbolic link under a temporary name and renaming
// it over the old one. Filesystem errors are gathered in an error_code and returned as text.
BindResult bindPort(const fs::path& workDir, int portNumber, const std::string& target) {
    const std::string name = portName(portNumber);
    if (!isPortNumber(portNumber) || target.empty()) return {false, translate("PortBinding", "没有选中设备")};
    const fs::path link = workDir / name;
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link whose device is gone still counts as a
    // link and can be replaced.
    const fs::file_status st = fs::symlink_status(link, ec);
    if (fs::exists(st) && !fs::is_symlink(st))
        return {false, fill(translate("PortBinding", "工作目录中的 %1 不是链接，没有改动它；请先把它移走或改名（%2）"),
                           {name, link.string()})};

    // Beside the final link, since a rename cannot cross filesystems; the process id keeps two
    // running programs apart.
    const fs::path temp = workDir / ("." + name + ".bind-" + std::to_string(::getpid()));
    fs::remove(temp, ec);
    fs::create_symlink(target, temp, ec);
    if (!ec) fs::rename(temp, link, ec);
    if (ec) {
        std::error_code ignored;
        // The separate error_code keeps the reason in ec for the message.
        fs::remove(temp, ignored);
        return {false, fill(translate("PortBinding", "无法在 %1 中建立链接 %2：%3"),
                           {workDir.string(), name, systemErrorText(ec.value())})};
    }
    return {true, {}};
}

}  // namespace clocktest
