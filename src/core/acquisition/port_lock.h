// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace clocktest {

// A running process as the status line names it.
struct ProcessInfo {
    int pid = 0;
    std::string program;  // its command name, as ps shows it
    std::string user;     // the account it runs as
};

// "用户 alice 的程序 minicom（进程 1234）"
std::string describeProcess(const ProcessInfo& process);
ProcessInfo processInfo(int pid, const std::filesystem::path& proc = "/proc");

// Serial ports are locked the UUCP way, by a file LCK..<name> in a lock directory that
// holds the owner's process id; Qt's QSerialPort writes it through QLockFile ("pid\n
// program\nhost\n..." and an flock on the file while it is held) and also sets TIOCEXCL on
// the open device. The name is the device path without "/dev/", slashes made '_':
// /dev/ttyUSB0 → LCK..ttyUSB0, /dev/pts/3 → LCK..pts_3.
std::string lockFileName(const std::string& devicePath);
// Qt's lock directories in its order of preference.
std::vector<std::filesystem::path> lockDirectories();
// The lock file Qt uses for the device: in the first readable directory that holds one
// already or is writable; empty when there is none.
std::filesystem::path lockFilePath(const std::string& devicePath, const std::vector<std::filesystem::path>& dirs);

struct LockState {
    enum class Kind { Free, Held, Stale } kind = Kind::Free;
    std::filesystem::path file;
    std::optional<ProcessInfo> holder;  // Held: who holds it, when that can be told
    // Stale: whether it was removed; if not, why and whose the file is.
    bool removed = false;
    int removeError = 0;
    std::string fileOwner;
};

// Looks at the device's lock file before an open and removes it when the program that
// wrote it has ended. A lock is stale when nobody holds the flock on it and its process
// id is gone, is this process's own (the id came back to a restarted instance, common in
// containers and services), or now belongs to an unrelated process (Qt's locks keep the
// flock for as long as they are held, so one without it is left over), or when it holds
// no readable id at all (a kill between creating and writing it). Qt itself gives up on
// those cases, and the port would stay blocked until someone deleted the file by hand.
LockState checkPortLock(const std::string& devicePath,
                        const std::vector<std::filesystem::path>& dirs = lockDirectories());

// The processes with the device open that this user can see (all of them as root),
// except this one.
std::vector<ProcessInfo> processesUsing(const std::string& devicePath, const std::filesystem::path& proc = "/proc");

// The status line's detail for a lock: the holder, or the stale file and what to do.
std::string lockText(const LockState& lock);

}  // namespace clocktest
