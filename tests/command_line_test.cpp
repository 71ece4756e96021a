// SPDX-License-Identifier: GPL-3.0-or-later
// The three programs' command lines as a shell sees them: the real binaries, started with
// no display of any kind, in a scratch working directory and home.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/app/command_line.h"
#include "support/temp_dir.h"

extern char** environ;

using namespace clocktest;
using clocktest::testing::TempDir;
namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Ran {
    int status = -1;  // the exit status; -1 when it did not exit by itself
    std::string out, err;
};

// The program in dir with HOME there too (so no one's settings file is read or written),
// without DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM: one that tried to open a window
// would fail. A program still running after 30 s is killed and counts as failed.
Ran run(const fs::path& dir, const char* program, std::vector<std::string> args, const std::string& settings = {}) {
    if (!settings.empty()) {
        fs::create_directories(dir / ".config" / "clocktest");
        std::ofstream(dir / ".config" / "clocktest" / "clocktest.conf") << settings;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = (dir / "out.txt").string(), err = (dir / "err.txt").string();
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        const std::string_view v = *e;
        if (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=") || v.starts_with("QT_QPA_PLATFORM=") ||
            v.starts_with("HOME=") || v.starts_with("XDG_CONFIG_HOME="))
            continue;
        envText.emplace_back(v);
    }
    envText.push_back("HOME=" + dir.string());
    std::vector<char*> env;
    for (std::string& e : envText) env.push_back(e.data());
    env.push_back(nullptr);
    Ran r;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return r;
    // Waits on the process itself (a pidfd), up to 30 s.
    int status = 0;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd p{pidfd, POLLIN, 0};
    if (pidfd < 0 || ::poll(&p, 1, 30'000) != 1) ::kill(pid, SIGKILL);
    if (pidfd >= 0) ::close(pidfd);
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    r.out = readFile(out);
    r.err = readFile(err);
    fs::remove(out);
    fs::remove(err);
    return r;
}

bool hasCjk(const std::string& text) {
    // The UTF-8 lead bytes of U+2E80 … U+9FFF and the full-width forms: E2 BA … E9, EF BC-BF.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0xE3 && c <= 0xE9) return true;
        if (c == 0xEF && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0xBC) return true;
    }
    return false;
}

std::size_t lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

struct InfoCase {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    const char* firstWords;  // what standard output starts with
};

void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }

class Info : public ::testing::TestWithParam<InfoCase> {};

}  // namespace

// --help and --version print and exit 0, whatever else is on the line, with no display
// and without starting a record session in the working directory.
TEST_P(Info, PrintsAndExitsZeroWithoutADisplayOrARecord) {
    const InfoCase& c = GetParam();
    TempDir dir("clocktest-cli");
    const Ran r = run(dir.path(), c.program, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with(c.firstWords)) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(dir.path() / "clocktest-records.sqlite"));
    EXPECT_FALSE(fs::exists(dir.path() / ".config" / "clocktest" / "clocktest.conf"));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Info,
    ::testing::Values(InfoCase{"WindowHelp", PROGRAM_BINARY, {"--help"}, "用法：clocktest [--language"},
                      InfoCase{"ShortHelp", PROGRAM_BINARY, {"-h"}, "用法：clocktest"},
                      InfoCase{"EnglishHelp", PROGRAM_BINARY, {"--language", "en", "--help"}, "Usage: clocktest [--language"},
                      InfoCase{"HelpBeatsAWrongOption", PROGRAM_BINARY, {"--frobnicate", "--help"}, "用法："},
                      InfoCase{"HeadlessHelp", PROGRAM_BINARY, {"--headless", "--help"}, "用法：clocktest"},
                      InfoCase{"Version", PROGRAM_BINARY, {"--version"}, "clocktest 0."},
                      InfoCase{"VersionWithQtOptions", PROGRAM_BINARY, {"-platform", "xcb", "--version"}, "clocktest 0."},
                      InfoCase{"SimHelp", SIM_BINARY, {"--help"}, "Usage: clocktest-sim"},
                      InfoCase{"SimVersion", SIM_BINARY, {"--rate", "nonsense", "--version"}, "clocktest-sim 0."},
                      InfoCase{"ExportHelp", EXPORT_BINARY, {"--help"}, "Usage: clocktest-export"},
                      InfoCase{"ExportVersion", EXPORT_BINARY, {"--version"}, "clocktest-export 0."}),
    [](const ::testing::TestParamInfo<InfoCase>& c) { return std::string(c.param.name); });

// The whole of clocktest's help is in the language asked for, on the line or in the
// settings file.
TEST(CommandLine, HelpIsWhollyInTheChosenLanguage) {
    TempDir dir("clocktest-cli");
    const Ran english = run(dir.path(), PROGRAM_BINARY, {"--help"}, "[window]\nlanguage=en\n");
    EXPECT_EQ(english.status, 0);
    EXPECT_FALSE(hasCjk(english.out)) << english.out;
    EXPECT_NE(english.out.find("--headless"), std::string::npos);
    const Ran chinese = run(dir.path(), PROGRAM_BINARY, {"--language=zh", "--help"});
    EXPECT_TRUE(hasCjk(chinese.out));
    // Both tell the same options.
    for (const char* option : {"--language", "--scale", "--version", "--port", "--device", "--mode", "--limit", "--wait",
                               "--block-stdout"}) {
        EXPECT_NE(english.out.find(option), std::string::npos) << option;
        EXPECT_NE(chinese.out.find(option), std::string::npos) << option;
    }
}

namespace {

struct WrongCase {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    const char* told;  // in the one line on standard error
    bool english;      // the line must hold no Chinese
};

void PrintTo(const WrongCase& c, std::ostream* os) { *os << c.name; }

class WrongLine : public ::testing::TestWithParam<WrongCase> {};

}  // namespace

// A wrong command line: exit status 2 and one line on standard error naming what is
// wrong, in the chosen language; nothing on standard output, no window, no record.
TEST_P(WrongLine, ExitsTwoWithOneLineOfReason) {
    const WrongCase& c = GetParam();
    TempDir dir("clocktest-cli");
    const Ran r = run(dir.path(), c.program, c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find(c.told), std::string::npos) << r.err;
    if (c.english) {
        EXPECT_FALSE(hasCjk(r.err)) << r.err;
    }
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(dir.path() / "clocktest-records.sqlite"));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, WrongLine,
    ::testing::Values(
        WrongCase{"UnknownOption", PROGRAM_BINARY, {"--frobnicate"}, "“--frobnicate”", false},
        WrongCase{"UnknownOptionInEnglish", PROGRAM_BINARY, {"--frobnicate", "--language", "en"}, "'--frobnicate'", true},
        WrongCase{"FileName", PROGRAM_BINARY, {"readings.txt"}, "“readings.txt”", false},
        WrongCase{"BadLanguage", PROGRAM_BINARY, {"--language", "fr"}, "“fr”", false},
        WrongCase{"QtOptionWithoutItsValue", PROGRAM_BINARY, {"-platform"}, "-platform", false},
        WrongCase{"ScaleInHeadless", PROGRAM_BINARY, {"--headless", "--scale", "0.8"}, "--scale", false},
        WrongCase{"HeadlessInEnglish", PROGRAM_BINARY, {"--headless", "--language=en", "--port", "COM9"},
                  "--port must be COM1 to COM6, not 'COM9'", true},
        WrongCase{"HeadlessUnknownInEnglish", PROGRAM_BINARY, {"--language", "en", "--headless", "--frob"}, "'--frob'",
                  true},
        WrongCase{"SimUnknown", SIM_BINARY, {"--frob"}, "unknown option '--frob'", true},
        WrongCase{"ExportUnknown", EXPORT_BINARY, {"--frob"}, "unknown argument '--frob'", true},
        WrongCase{"ExportNothingAsked", EXPORT_BINARY, {}, "--last", true}),
    [](const ::testing::TestParamInfo<WrongCase>& c) { return std::string(c.param.name); });

// The language of a headless run's messages: the settings file's when the line names none.
TEST(CommandLine, HeadlessSpeaksTheSettingsFilesLanguage) {
    TempDir dir("clocktest-cli");
    const Ran r = run(dir.path(), PROGRAM_BINARY, {"--headless", "--mode", "hz"}, "[window]\nlanguage=en\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--mode must be ppm, sd or sm, not 'hz'"), std::string::npos) << r.err;
    EXPECT_FALSE(hasCjk(r.err)) << r.err;
}

TEST(CommandLine, ReadWithoutStartingAnything) {
    struct Case {
        std::vector<std::string> args;
        StartAction action;
        std::optional<Language> language;
        std::vector<std::string> headless;
        bool error;
    };
    const Case cases[] = {
        {{}, StartAction::Window, std::nullopt, {}, false},
        {{"--language", "en", "--scale=0.8"}, StartAction::Window, Language::English, {}, false},
        {{"-platform", "offscreen", "-style=fusion", "--reverse"}, StartAction::Window, std::nullopt, {}, false},
        {{"--help", "--frob"}, StartAction::Help, std::nullopt, {}, false},
        {{"--frob", "--version"}, StartAction::Version, std::nullopt, {}, false},
        {{"--headless", "--port", "COM2", "--language=en", "--wait"}, StartAction::Headless, Language::English,
         {"--port", "COM2", "--wait"}, false},
        // The headless reader judges its own options.
        {{"--headless", "--frob"}, StartAction::Headless, std::nullopt, {"--frob"}, false},
        {{"--frob"}, StartAction::Window, std::nullopt, {}, true},
        {{"-x"}, StartAction::Window, std::nullopt, {}, true},
        {{"file.txt"}, StartAction::Window, std::nullopt, {}, true},
        {{"--scale", "9"}, StartAction::Window, std::nullopt, {}, true},
        {{"--headless", "--scale", "1"}, StartAction::Headless, std::nullopt, {}, true},
        {{"--language"}, StartAction::Window, std::nullopt, {}, true},
        {{"-style"}, StartAction::Window, std::nullopt, {}, true},
    };
    for (const Case& c : cases) {
        std::string text;
        for (const std::string& a : c.args) text += a + " ";
        SCOPED_TRACE(text);
        const CommandLine line = parseCommandLine(c.args);
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(!line.error.empty(), c.error) << line.error;
        if (c.error) continue;
        EXPECT_EQ(line.language, c.language);
        EXPECT_EQ(line.headlessArgs, c.headless);
    }
    // The words of an error follow a --language anywhere on the line, even after it.
    EXPECT_EQ(languageOnCommandLine({"--frob", "--language", "en"}), Language::English);
    EXPECT_EQ(languageOnCommandLine({"--language=fr", "--language=zh"}), Language::Chinese);
    EXPECT_EQ(languageOnCommandLine({"--language"}), std::nullopt);
}

// Each program's manual page, made from its --help at build time, names every option the
// program's help does.
TEST(CommandLine, ManualPagesNameEveryOption) {
#ifndef MAN_DIR
    GTEST_SKIP() << "built without help2man: no manual pages";
#else
    struct Page {
        const char* program;
        const char* file;
        std::vector<std::string> args;
    };
    const Page pages[] = {{PROGRAM_BINARY, "clocktest.1", {"--language=en", "--help"}},
                          {SIM_BINARY, "clocktest-sim.1", {"--help"}},
                          {EXPORT_BINARY, "clocktest-export.1", {"--help"}}};
    TempDir dir("clocktest-man");
    for (const Page& p : pages) {
        SCOPED_TRACE(p.file);
        std::string page = readFile(fs::path(MAN_DIR) / p.file);
        ASSERT_FALSE(page.empty());
        // roff writes a minus in an option as "\-".
        for (std::size_t at = 0; (at = page.find("\\-", at)) != std::string::npos;) page.replace(at, 2, "-");
        EXPECT_NE(page.find(".SH SYNOPSIS"), std::string::npos);
        const Ran help = run(dir.path(), p.program, p.args);
        ASSERT_EQ(help.status, 0);
        std::size_t options = 0;
        for (std::size_t at = 0; (at = help.out.find("  --", at)) != std::string::npos; ++options) {
            at += 2;
            const std::string option = help.out.substr(at, help.out.find_first_of(" =\n", at) - at);
            EXPECT_NE(page.find(option), std::string::npos) << option;
        }
        EXPECT_GT(options, 2u);
    }
#endif
}
