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

// Writes a file so that a regular target is replaced by a rename only once its new content is
// complete, while a device or FIFO is written in place under a time limit. open() picks the way
// and leaves temporary_ non-empty only for the first, which writeOut() and finish() test to choose
// their path. Small pieces gather in buffer_ until write() or finish() flushes them. fail() stores
// the error in error_, closes the descriptor and removes the temporary, and later calls return
// that error without doing more.
constexpr std::string_view kTemporaryLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kTemporarySuffixLength = 6;

// Owns one descriptor; copying is deleted so that two objects cannot close the same number.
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
        // The member becomes -1 before the result is looked at, so the destructor cannot close
        // again a number that may since have been reused.
        const int result = ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
        // On Linux the descriptor is already released when close() reports EINTR, so this counts
        // as closed and is not retried.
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
        // Remembers a SIGPIPE that was already waiting, so the destructor discards only one that
        // arrived during the write.
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeOnly_, &previous_);
    }
    ~SigpipeHeldBack() {
        sigset_t pending;
        sigpending(&pending);
        if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
            const timespec now{0, 0};
            // The zero timeout takes the pending signal without waiting. This must come before the
            // old mask is restored, or the signal would be delivered then.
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

// Returns 0 or an errno. A short write only advances the view, and the loop goes on with the rest.
int writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // Counting a zero-byte write as an error keeps the loop from spinning without progress.
        if (n == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// The name only has to be unlikely to clash: O_EXCL in open() detects a clash and another suffix
// is tried.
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

bool isTemporaryOf(std::string_view entry, std::string_view name) {
    const std::size_t prefix = 1 + name.size() + 1;
    // For "a.txt" the prefix is 7 bytes, so ".a.txt.Xy12Z9" matches with 13. Checking the size
    // first keeps the index accesses in bounds.
    if (entry.size() != prefix + kTemporarySuffixLength || entry[0] != '.' ||
        entry.substr(1, name.size()) != name || entry[prefix - 1] != '.')
        return false;
    return entry.substr(prefix).find_first_not_of(kTemporaryLetters) == std::string_view::npos;
}

}  // namespace

// Without a successful finish() the temporary is dropped, along with anything still in buffer_.
// After one, both members are reset and nothing happens here.
AtomicFile::~AtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

// The errno arrives by value, so close() and unlink() cannot change what is reported.
int AtomicFile::fail(int error) {
    error_ = error;
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    return error;
}

int AtomicFile::open(const fs::path& path, LinkPolicy links, std::optional<mode_t> fixedMode) {
    if (error_ != 0) return error_;
    if (fd_ >= 0) return fail(EBUSY);
    if (path.empty() || !path.has_filename()) return fail(EINVAL);
    target_ = path;
    struct stat info {};
    bool exists = true;
    // lstat() looks at the link itself, which the policy below needs; stat() would already have
    // followed it.
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno != ENOENT) return fail(errno);
        exists = false;
    } else if (S_ISLNK(info.st_mode)) {
        if (links == LinkPolicy::Refuse) return fail(ELOOP);
        if (links == LinkPolicy::Replace) {
            exists = false;  // the name goes to a new file; what the link pointed to stays
        } else {
            std::error_code error;
            // With the link resolved, the temporary is made beside the real file and the rename
            // replaces that file, leaving the link in place. A dangling link ends here with an
            // error.
            target_ = fs::canonical(path, error);
            if (error) return fail(error.value());
            // info still describes the link; the type checks and the copied mode below need the
            // file behind it.
            if (::stat(target_.c_str(), &info) != 0) return fail(errno);
        }
    }
    if (exists && S_ISDIR(info.st_mode)) return fail(EISDIR);
    if (exists && !S_ISREG(info.st_mode)) {
        // Renaming over a device or FIFO would replace it with a plain file: written in
        // place, without blocking, so a reader that never comes cannot freeze the window.
        int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        // Catches a link put at this path after lstat() looked.
        if (links == LinkPolicy::Refuse) flags |= O_NOFOLLOW;
        fd_ = ::open(target_.c_str(), flags);
        if (fd_ < 0) return fail(errno);
        if (::fstat(fd_, &info) != 0) return fail(errno);
        // Replaced by a regular file since we looked: write it whole all the same.
        if (S_ISREG(info.st_mode) && ::ftruncate(fd_, 0) != 0) return fail(errno);
        return 0;
    }

    // The temporary has to share the target's directory, because rename() cannot cross file
    // systems. A bare name has no parent and means the current directory.
    const fs::path directory = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
    const std::string name = target_.filename().native();
    // Runs before the new temporary exists, since that one would match the pattern as well.
    removeStaleTemporaries(directory, name);
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        temporary_ = directory / ("." + name + "." + randomSuffix());
        // O_EXCL ensures the file was created here and not taken over. Only EEXIST leads to
        // another attempt; other errors end the loop.
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        error = fd_ >= 0 ? 0 : errno;
    }
    if (error != 0) {
        temporary_.clear();  // not ours: another's file of that name
        return fail(error);
    }
    // A fixed mode wins, then the bits of the file being replaced, so a 0600 file stays 0600. With
    // neither, the mode from creation, 0666 less the umask, remains.
    const std::optional<mode_t> mode = fixedMode ? fixedMode : exists ? std::optional<mode_t>(info.st_mode & 07777)
                                                                      : std::nullopt;
    if (mode && ::fchmod(fd_, *mode) != 0) return fail(errno);
    return 0;
}

int AtomicFile::write(std::string_view bytes) {
    if (error_ != 0) return error_;
    if (fd_ < 0) return fail(EBADF);
    constexpr std::size_t kBufferBytes = 64 * 1024;
    // With 60 KiB buffered, a piece of 5 KiB fails this test: the 60 KiB are flushed first, which
    // keeps the byte order, and the 5 KiB follow directly.
    if (buffer_.size() + bytes.size() < kBufferBytes) {
        buffer_ += bytes;
        return 0;
    }
    if (const int error = flush(); error != 0) return error;
    return writeOut(bytes);  // a large piece goes out at once, not copied
}

int AtomicFile::flush() {
    const int error = writeOut(buffer_);
    buffer_.clear();
    return error;
}

int AtomicFile::writeOut(std::string_view bytes) {
    if (!temporary_.empty()) {
        const int error = writeAll(fd_, bytes);
        return error == 0 ? 0 : fail(error);
    }
    const SigpipeHeldBack heldBack;
    // Set once per file and shared by later calls, so a slow reader gets one allowance for the
    // whole content, not a new one for each piece.
    if (!deadline_) deadline_ = steadyMs() + kSpecialFileWaitMs;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The poll below may end by readiness, timeout or a signal; its result is not needed,
            // because the next write() and this check tell them apart.
            const std::int64_t left = *deadline_ - steadyMs();
            if (left <= 0) return fail(EAGAIN);
            pollfd waiting{fd_, POLLOUT, 0};
            ::poll(&waiting, 1, static_cast<int>(left));
            continue;
        }
        return fail(n < 0 ? errno : EIO);
    }
    return 0;
}

int AtomicFile::finish() {
    if (error_ != 0) return error_;
    if (fd_ < 0) return fail(EBADF);
    if (const int error = flush(); error != 0) return error;
    // The data must reach the disk before the rename, or a power cut could leave the target's name
    // on incomplete content.
    if (!temporary_.empty() && ::fsync(fd_) != 0) return fail(errno);
    // 0, or the errno of a late write error the kernel reports on close (NFS and the like).
    const int closed = ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
    if (closed != 0 && closed != EINTR) return fail(closed);
    // A device or FIFO was written in place, so there is nothing to rename.
    if (temporary_.empty()) return 0;
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) return fail(errno);
    // The temporary name no longer belongs to this object, so the destructor must not unlink it.
    temporary_.clear();
    // Makes the rename survive a power cut. Best effort: the file is already in place.
    syncDirectory(target_.has_parent_path() ? target_.parent_path() : fs::path("."));
    return 0;
}

int writeWholeFile(const fs::path& path, std::string_view bytes, LinkPolicy links) {
    // On an early return the object has already cleaned up in fail(), so callers need only the
    // errno.
    AtomicFile file;
    if (const int error = file.open(path, links); error != 0) return error;
    if (const int error = file.write(bytes); error != 0) return error;
    return file.finish();
}

void removeStaleTemporaries(const fs::path& directory, std::string_view name) {
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) return;
    const int directoryFd = ::dirfd(listing);
    // New files belong to the effective user, so that is the id to compare with.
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
    // Creating a file in a directory takes both write and search permission. workDir is returned
    // unchecked, so a problem there shows only when writing.
    return ::access(programDir.c_str(), W_OK | X_OK) == 0 ? programDir : workDir;
}

std::string writeErrorText(int error) {
    switch (error) {
    case 0: return translate("FileWrite", "已保存");
    // Opening a FIFO for writing with O_NONBLOCK gives this error when no reader has it open.
    case ENXIO: return translate("FileWrite", "这是一个管道或设备，另一头没有程序在接收");
    // writeOut() reports this once its deadline has passed.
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
