// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Root passes every read and write permission check, so access() cannot show permission
// cases to a test that runs as root. runWithoutRoot runs them in a child process instead,
// which first gives up root for the unprivileged account 65534 ("nobody") when there is
// root to give up; as any other user the child keeps its user. The child reports what it
// saw as text.

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace clocktest::testing {

constexpr uid_t kUnprivileged = 65534;
constexpr int kCannotDropRoot = 3;

struct ChildRun {
    int status = 0;
    std::string report;

    bool couldNotDropRoot() const { return WIFEXITED(status) && WEXITSTATUS(status) == kCannotDropRoot; }
    bool finished() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// `directory` is handed to the unprivileged user first, so the child may work in it.
inline ChildRun runWithoutRoot(const std::filesystem::path& directory, const std::function<std::string()>& body) {
    const bool root = ::geteuid() == 0;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(pipeFds[0]);
        if (root && (::chown(directory.c_str(), kUnprivileged, kUnprivileged) != 0 || ::setgroups(0, nullptr) != 0 ||
                     ::setgid(kUnprivileged) != 0 || ::setuid(kUnprivileged) != 0))
            ::_exit(kCannotDropRoot);
        const std::string report = body();
        for (std::size_t done = 0; done < report.size();) {
            const ssize_t n = ::write(pipeFds[1], report.data() + done, report.size() - done);
            if (n <= 0) ::_exit(1);
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    ChildRun run;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        run.report.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    ::waitpid(pid, &run.status, 0);
    return run;
}

}  // namespace clocktest::testing
