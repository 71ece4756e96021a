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

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The running program holds the port's device open once its start-up steps have run.
bool holdsOpen(pid_t pid, const fs::path& device) {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        if (fs::read_symlink(fd.path(), ec) == device) return true;
    return false;
}

std::string readAll(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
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
    char dirTemplate[] = "/tmp/clocktest-life-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const fs::path dir = dirTemplate;
    for (const char* f : {"sx00.edb", "sx01.edb", "sx02.edb", "sxx.edb"})
        fs::copy_file(fs::path(CLOCKTEST_DATA_DIR) / f, dir / f);

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const fs::path slave = ptsname(master);
    fs::create_symlink(slave, dir / "COM3");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string errPath = (dir / "stderr.txt").string();
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    char* argv[] = {const_cast<char*>(PROGRAM_BINARY), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, PROGRAM_BINARY, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(chdir("/"), 0);
    ASSERT_EQ(spawned, 0);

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
    const std::string err = readAll(dir / "stderr.txt");
    EXPECT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), 0) << err;
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Signals, Lifecycle,
                         ::testing::Values(EndingSignal{"Terminate", SIGTERM}, EndingSignal{"HangUp", SIGHUP}),
                         [](const ::testing::TestParamInfo<EndingSignal>& ending) { return std::string(ending.param.name); });
