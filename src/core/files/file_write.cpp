// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/files/file_write.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <random>
#include <string>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/time/timer.h"
#include "core/text/words.h"

namespace clocktest {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTemporaryLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kTemporarySuffixLength = 6;

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { close(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // 0, or the errno of a late write error the kernel reports on close (NFS and the like).
    int close() {
        if (fd_ < 0) return 0;
        const int result = ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
        return result == EINTR ? 0 : result;
    }

private:
    int fd_;
};

// A FIFO whose reader went away raises SIGPIPE on write, which would end the program.
// The signal is held back on this thread for the write and a pending one is discarded.
class SigpipeHeldBack {
public:
    SigpipeHeldBack() {
        sigemptyset(&pipeOnly_);
        sigaddset(&pipeOnly_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeOnly_, &previous_);
    }
    ~SigpipeHeldBack() {
        sigset_t pending;
        sigpending(&pending);
        if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
            const timespec now{0, 0};
            sigtimedwait(&pipeOnly_, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeHeldBack(const SigpipeHeldBack&) = delete;
    SigpipeHeldBack& operator=(const SigpipeHeldBack&) = delete;

private:
    sigset_t pipeOnly_{};
    sigset_t previous_{};
    bool wasPending_ = false;
};

int writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// A FIFO or device: opened without blocking and given at most kSpecialFileWaitMs to take
// the bytes, so a reader that never comes or never reads cannot freeze the window.
int writeInPlace(const fs::path& path, std::string_view bytes, LinkPolicy links) {
    int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (links == LinkPolicy::Refuse) flags |= O_NOFOLLOW;
    Descriptor fd(::open(path.c_str(), flags));
    if (!fd.valid()) return errno;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return errno;
    // Replaced by a regular file since we looked: write it whole all the same.
    if (S_ISREG(info.st_mode) && ::ftruncate(fd.get(), 0) != 0) return errno;

    const SigpipeHeldBack heldBack;
    const std::int64_t deadline = steadyMs() + kSpecialFileWaitMs;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const std::int64_t left = deadline - steadyMs();
            if (left <= 0) return EAGAIN;
            pollfd waiting{fd.get(), POLLOUT, 0};
            ::poll(&waiting, 1, static_cast<int>(left));
            continue;
        }
        return n < 0 ? errno : EIO;
    }
    return fd.close();
}

std::string randomSuffix() {
    static thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, kTemporaryLetters.size() - 1);
    std::string suffix(kTemporarySuffixLength, '\0');
    for (char& c : suffix) c = kTemporaryLetters[pick(generator)];
    return suffix;
}

// Makes a finished rename survive a power cut. Best effort: the file is already in place.
void syncDirectory(const fs::path& directory) {
    const Descriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

// Replaces the file at target (a regular file or a free name; never a link: the rename
// replaces the name itself) with a synced temporary file holding bytes.
int replaceByRename(const fs::path& target, std::string_view bytes, const struct stat* existing) {
    const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string name = target.filename().native();
    removeStaleTemporaries(directory, name);

    fs::path temporary;
    int error = EEXIST;
    int raw = -1;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        temporary = directory / ("." + name + "." + randomSuffix());
        raw = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        error = raw >= 0 ? 0 : errno;
    }
    if (error != 0) return error;
    Descriptor fd(raw);

    if (existing && ::fchmod(fd.get(), existing->st_mode & 07777) != 0) error = errno;
    if (error == 0) error = writeAll(fd.get(), bytes);
    if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
    const int closed = fd.close();
    if (error == 0) error = closed;
    if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return error;
    }
    syncDirectory(directory);
    return 0;
}

bool isTemporaryOf(std::string_view entry, std::string_view name) {
    const std::size_t prefix = 1 + name.size() + 1;
    if (entry.size() != prefix + kTemporarySuffixLength || entry[0] != '.' ||
        entry.substr(1, name.size()) != name || entry[prefix - 1] != '.')
        return false;
    return entry.substr(prefix).find_first_not_of(kTemporaryLetters) == std::string_view::npos;
}

}  // namespace

int writeWholeFile(const fs::path& path, std::string_view bytes, LinkPolicy links) {
    if (path.empty() || !path.has_filename()) return EINVAL;
    fs::path target = path;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno != ENOENT) return errno;
        return replaceByRename(target, bytes, nullptr);
    }
    if (S_ISLNK(info.st_mode)) {
        if (links == LinkPolicy::Refuse) return ELOOP;
        std::error_code error;
        target = fs::canonical(path, error);
        if (error) return error.value();
        if (::stat(target.c_str(), &info) != 0) return errno;
    }
    if (S_ISDIR(info.st_mode)) return EISDIR;
    // Renaming over a device or FIFO would replace it with a plain file.
    if (!S_ISREG(info.st_mode)) return writeInPlace(target, bytes, links);
    return replaceByRename(target, bytes, &info);
}

void removeStaleTemporaries(const fs::path& directory, std::string_view name) {
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) return;
    const int directoryFd = ::dirfd(listing);
    const uid_t me = ::geteuid();
    while (const dirent* entry = ::readdir(listing)) {
        if (!isTemporaryOf(entry->d_name, name)) continue;
        struct stat info {};
        // Only our own plain files: a link, a folder or another user's file stays.
        if (::fstatat(directoryFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
            info.st_uid == me)
            ::unlinkat(directoryFd, entry->d_name, 0);
    }
    ::closedir(listing);
}

fs::path fixedCopyDirectory(const fs::path& programDir, const fs::path& workDir) {
    return ::access(programDir.c_str(), W_OK | X_OK) == 0 ? programDir : workDir;
}

std::string writeErrorText(int error) {
    switch (error) {
    case 0: return translate("FileWrite", "已保存");
    case ENXIO: return translate("FileWrite", "这是一个管道或设备，另一头没有程序在接收");
    case EAGAIN: return translate("FileWrite", "接收的程序没有及时取走全部内容");
    case EPIPE: return translate("FileWrite", "接收的程序中途停止了接收");
    case ENOSPC: return translate("FileWrite", "磁盘已满");
    case EDQUOT: return translate("FileWrite", "磁盘配额已用完");
    case EFBIG: return translate("FileWrite", "文件太大");
    case EACCES:
    case EPERM: return translate("FileWrite", "没有写入这里的权限");
    case EROFS: return translate("FileWrite", "磁盘是只读的");
    case ENOENT: return translate("FileWrite", "文件夹不存在");
    case ENOTDIR: return translate("FileWrite", "路径中有一段不是文件夹");
    case EISDIR: return translate("FileWrite", "这是一个文件夹，不是文件");
    case ELOOP: return translate("FileWrite", "这是一个符号链接，为安全起见不写入");
    case ENAMETOOLONG: return translate("FileWrite", "文件名太长");
    case EINVAL: return translate("FileWrite", "文件名无效");
    case EIO: return translate("FileWrite", "读写设备出错");
    default: return fill(translate("FileWrite", "系统错误 %1"), {std::to_string(error)});
    }
}

}  // namespace clocktest
