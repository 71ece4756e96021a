// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/acquisition/port_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/acquisition/port_fault.h"
#include "core/text/words.h"

namespace clocktest {

namespace fs = std::filesystem;

namespace {

// Decides whether a serial port's lock file blocks an open and puts the answer into words.
// checkPortLock gets the file from lockFilePath, reads the process id in it, and weighs that id
// against a probe of the flock. It deletes a file it finds stale, and its LockState then feeds
// lockText. processesUsing is a separate route that ignores lock files and looks for open
// descriptors under the proc directory. Both routes describe a process through processInfo.
std::string userName(uid_t uid) {
    passwd pw{};
    passwd* found = nullptr;
    char buffer[1024];
    // getpwuid_r also returns 0 when the id has no account, leaving found null, so both are
    // tested. The name lies in the local buffer and is copied into the returned string.
    if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found) return found->pw_name;
    return "uid " + std::to_string(uid);
}

// Signal 0 delivers nothing and only checks that the process exists. EPERM means it exists but
// belongs to another user. Zero and negative ids would address process groups, so they are ruled
// out first.
bool processAlive(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

std::optional<int> parsePid(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    int pid = 0;
    // from_chars does not skip blanks, hence the loop above for ids padded with spaces. It stops
    // at the first non-digit, so "  1234 x" gives 1234.
    const auto res = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (res.ec != std::errc{} || pid <= 0) return std::nullopt;
    return pid;
}

// Whether anyone holds the flock on the file; a file that cannot be opened counts as held.
bool flockFree(const fs::path& file) {
    // O_NONBLOCK keeps the open from waiting on a FIFO of that name. O_NOFOLLOW makes a symbolic
    // link fail to open, so checkPortLock treats it as held and leaves it in place.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return false;
    // LOCK_NB makes the probe fail at once instead of waiting for the holder to let go.
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (free) ::flock(fd, LOCK_UN);
    ::close(fd);
    return free;
}

}  // namespace

std::string describeProcess(const ProcessInfo& p) {
    const std::string unknown = translate("PortLock", "（不明）");
    return fill(translate("PortLock", "用户 %1 的程序 %2（进程 %3）"),
                {p.user.empty() ? unknown : p.user, p.program.empty() ? unknown : p.program, std::to_string(p.pid)});
}

ProcessInfo processInfo(int pid, const fs::path& proc) {
    ProcessInfo info;
    info.pid = pid;
    const fs::path dir = proc / std::to_string(pid);
    std::ifstream comm(dir / "comm");
    std::getline(comm, info.program);
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) info.user = userName(st.st_uid);
    return info;
}

std::string lockFileName(const std::string& devicePath) {
    // Only the "/dev/" prefix is dropped. A path elsewhere keeps its leading slash as '_', so
    // "/home/a/COM3" gives "LCK.._home_a_COM3".
    std::string name = devicePath.starts_with("/dev/") ? devicePath.substr(5) : devicePath;
    for (char& c : name)
        if (c == '/') c = '_';
    return "LCK.." + name;
}

std::vector<fs::path> lockDirectories() {
    return {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp",
            "/tmp",      "/var/tmp",   "/var/lock/lockdev", "/run/lock"};
}

fs::path lockFilePath(const std::string& devicePath, const std::vector<fs::path>& dirs) {
    const std::string name = lockFileName(devicePath);
    for (const fs::path& dir : dirs) {
        if (::access(dir.c_str(), R_OK) != 0) continue;
        const fs::path file = dir / name;
        std::error_code ec;
        // A lock already present counts even where this user may not write, since it can still
        // block the port. symlink_status does not follow links, so a dangling link is found too.
        if (fs::exists(fs::symlink_status(file, ec)) || ::access(dir.c_str(), W_OK) == 0) return file;
    }
    return {};
}

LockState checkPortLock(const std::string& devicePath, const std::vector<fs::path>& dirs) {
    LockState state;
    state.file = lockFilePath(devicePath, dirs);
    std::error_code ec;
    // Without a usable directory or a file in it, the state keeps its default kind, Free.
    if (state.file.empty() || !fs::exists(fs::symlink_status(state.file, ec))) return state;

    std::ifstream in(state.file, std::ios::binary);
    std::string first, app;
    std::getline(in, first);
    // Only the presence of a second line matters. A plain "1234\n" has none, so the second getline
    // fails; "1234\nminicom\n" has one.
    const bool qtStyle = static_cast<bool>(std::getline(in, app));
    const std::optional<int> pid = parsePid(first);

    const bool noFlock = flockFree(state.file);
    // A live foreign id in a one-line file means held, because such a lock need not come with a
    // flock. The same id in a file with a second line means left over once the flock is free.
    const bool leftOver = !pid || !processAlive(*pid) || *pid == ::getpid() || qtStyle;
    if (!(noFlock && leftOver)) {
        state.kind = LockState::Kind::Held;
        // The flock may be held while the id is unreadable or its process gone. The holder then
        // stays empty, and lockText says the owner cannot be found.
        if (pid && processAlive(*pid)) state.holder = processInfo(*pid);
        return state;
    }
    state.kind = LockState::Kind::Stale;
    if (::unlink(state.file.c_str()) == 0) {
        state.removed = true;
    } else {
        // errno is saved before lstat and the account lookup, which may overwrite it.
        state.removeError = errno;
        struct stat st {};
        if (::lstat(state.file.c_str(), &st) == 0) state.fileOwner = userName(st.st_uid);
    }
    return state;
}

std::vector<ProcessInfo> processesUsing(const std::string& devicePath, const fs::path& proc) {
    std::vector<ProcessInfo> found;
    struct stat device {};
    // Only a character device has the device number compared below; for anything else the result
    // is empty.
    if (::stat(devicePath.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) return found;
    const std::string self = std::to_string(::getpid());
    std::error_code ec;
    for (fs::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
        std::error_code fdEc;
        // The fd directory of another user's process is usually unreadable. That sets fdEc, and
        // the scan moves on to the next process.
        for (fs::directory_iterator fd(it->path() / "fd", fdEc), fdEnd; !fdEc && fd != fdEnd; fd.increment(fdEc)) {
            struct stat st {};
            // stat follows the descriptor's link to what is open. Comparing device numbers instead
            // of paths also finds a process that opened the port through another name.
            if (::stat(fd->path().c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device.st_rdev) {
                found.push_back(processInfo(std::stoi(pid), proc));
                // One match is enough, so a process with several descriptors on the port is listed
                // once.
                break;
            }
        }
    }
    return found;
}

std::string lockText(const LockState& lock) {
    switch (lock.kind) {
    case LockState::Kind::Free: return {};
    case LockState::Kind::Held:
        return lock.holder ? fill(translate("PortLock", "%1正在使用它（锁文件 %2）"),
                                  {describeProcess(*lock.holder), lock.file.string()})
                           : fill(translate("PortLock", "锁文件 %1 的主人查不到"), {lock.file.string()});
    case LockState::Kind::Stale:
        if (lock.removed) return {};
        return fill(translate("PortLock", "%1（属于用户 %2），本程序无法删除它（%3），请执行 sudo rm %1"),
                    {lock.file.string(), lock.fileOwner, systemErrorText(lock.removeError)});
    }
    return {};
}

}  // namespace clocktest
