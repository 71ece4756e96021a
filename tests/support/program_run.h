// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The real program started as a user would start it: in its working directory, with its
// standard error kept in a file, on the offscreen platform.

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

extern char** environ;

namespace clocktest::testing {

// A scratch working directory with the factory limit files, and COM3 linked to a new
// pseudo-terminal whose master side the test writes to.
struct ProgramDir {
    std::filesystem::path dir;
    int master = -1;
    std::filesystem::path slave;

    explicit ProgramDir(const char* name) {
        std::string pattern = "/tmp/" + std::string(name) + "-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) return;
        dir = pattern;
        for (const char* f : {"sx00.edb", "sx01.edb", "sx02.edb", "sxx.edb"})
            std::filesystem::copy_file(std::filesystem::path(CLOCKTEST_DATA_DIR) / f, dir / f);
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        slave = ptsname(master);
        std::filesystem::create_symlink(slave, dir / "COM3");
    }
    bool ok() const { return !dir.empty() && !slave.empty(); }
    std::filesystem::path errorFile() const { return dir / "stderr.txt"; }
    std::string errors() const {
        std::ifstream in(errorFile());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// Starts the program in dir; its pid, or 0 when it could not start. display: an X display
// (":12") to show the window on, where keys and clicks can reach it; none for offscreen.
inline pid_t startProgram(const ProgramDir& where, const std::string& display = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string errPath = where.errorFile().string();
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(where.dir);
    const std::string wasPlatform = getenv("QT_QPA_PLATFORM") ? getenv("QT_QPA_PLATFORM") : "";
    const std::string wasDisplay = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    const std::string wasConfig = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
    setenv("QT_QPA_PLATFORM", display.empty() ? "offscreen" : "xcb", 1);
    if (!display.empty()) {
        setenv("DISPLAY", display.c_str(), 1);
        // Its own settings file: the machine's never reaches the program under test.
        setenv("XDG_CONFIG_HOME", (where.dir / "config").c_str(), 1);
    }
    char* argv[] = {const_cast<char*>(PROGRAM_BINARY), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, PROGRAM_BINARY, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    std::filesystem::current_path(before);
    if (!display.empty()) {
        if (wasPlatform.empty()) unsetenv("QT_QPA_PLATFORM");
        else setenv("QT_QPA_PLATFORM", wasPlatform.c_str(), 1);
        if (wasDisplay.empty()) unsetenv("DISPLAY");
        else setenv("DISPLAY", wasDisplay.c_str(), 1);
        if (wasConfig.empty()) unsetenv("XDG_CONFIG_HOME");
        else setenv("XDG_CONFIG_HOME", wasConfig.c_str(), 1);
    }
    return spawned == 0 ? pid : 0;
}

}  // namespace clocktest::testing
