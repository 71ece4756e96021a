// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/program_run.h"

namespace fs = std::filesystem;

namespace {

// The running program holds the port's device open once its start-up steps have run.
bool holdsOpen(pid_t pid, const fs::path& device) {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        if (fs::read_symlink(fd.path(), ec) == device) return true;
    return false;
}


}  // namespace

struct EndingSignal {
    const char* name;
    int number;
};

class Lifecycle : public ::testing::TestWithParam<EndingSignal> {};

// SIGTERM (logout, a supervising script) and SIGHUP (the terminal it ran in closed) both
// close the window as the user would, and the program ends cleanly.
TEST_P(Lifecycle, StartsOpensComThreeAndEndsCleanlyWhenClosed) {
    clocktest::testing::ProgramDir where("clocktest-life");
    ASSERT_TRUE(where.ok());
    const fs::path dir = where.dir;
    const fs::path slave = where.slave;
    const int master = where.master;
    const pid_t pid = clocktest::testing::startProgram(where);
    ASSERT_NE(pid, 0);

    bool opened = false;
    for (int i = 0; i < 300 && !opened; ++i) {  // up to 30 s under the sanitizers
        opened = holdsOpen(pid, slave);
        if (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(opened) << "the program never opened COM3";

    kill(pid, GetParam().number);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(master);
    const std::string err = where.errors();
    EXPECT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), 0) << err;
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Signals, Lifecycle,
                         ::testing::Values(EndingSignal{"Terminate", SIGTERM}, EndingSignal{"HangUp", SIGHUP}),
                         [](const ::testing::TestParamInfo<EndingSignal>& ending) { return std::string(ending.param.name); });
