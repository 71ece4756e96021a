// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>

namespace clocktest {

struct BindResult {
    bool ok = false;
    std::string message;  // why it failed, in plain Chinese; "" on success
};

// Makes the COMn entry of the working directory a symbolic link to `target` (a device's
// stable name), replacing a link that is there. The new link is made aside and renamed
// over, so the program never finds COMn missing halfway. Anything there that is not a
// symbolic link (a file, a folder, a device node) is the user's and stays untouched.
BindResult bindPort(const std::filesystem::path& workDir, int portNumber, const std::string& target);

}  // namespace clocktest
