// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How this program writes a file, every file: whole or not at all, never waiting long.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace clocktest {

// What a save does with a symbolic link standing at the name it writes.
enum class LinkPolicy {
    Follow,   // the file the link points to is replaced; the link stays a link
    Refuse,   // nothing is written (the error is ELOOP); the link is left alone
    Replace,  // the link itself is replaced by the new file; what it pointed to stays
};

// A file written in pieces that appears at its name only when finished. One behaviour
// whatever stands at the name:
//
// - a regular file, or a name not yet taken, is replaced: the bytes go to a temporary
//   file ".NAME.XXXXXX" beside it, which is synced and renamed over it and the folder
//   synced, so an interrupted save leaves the old file; an existing file keeps its
//   permission bits, a new one gets 0666 less the umask (or the fixed mode given). Stale
//   temporary files of the same name, left by a save that was killed, are removed first.
// - anything else (a FIFO, a character device such as /dev/null) is written in place,
//   opened without blocking: a FIFO nobody reads fails at once (ENXIO), and a reader that
//   has not taken every byte within kSpecialFileWaitMs of the first write fails the save
//   (EAGAIN).
//
// Each call returns 0 or the errno of the failure; after a failure the rest do nothing
// and return it again. Dropped unfinished, the temporary file goes and the old file stays.
class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // fixedMode: the permission bits the file gets whatever it had (a file with secrets).
    int open(const std::filesystem::path& path, LinkPolicy links, std::optional<mode_t> fixedMode = std::nullopt);
    // Buffered: a failure may show only at a later write or at finish().
    int write(std::string_view bytes);
    int finish();
    // The file the bytes end up in (through a followed link), for messages.
    const std::filesystem::path& target() const { return target_; }

private:
    int flush();
    int writeOut(std::string_view bytes);
    int fail(int error);

    std::filesystem::path target_;
    std::filesystem::path temporary_;  // empty when written in place
    int fd_ = -1;
    std::string buffer_;
    int error_ = 0;
    std::optional<std::int64_t> deadline_;  // in place: steadyMs() by which all is taken
};

// Writes bytes as the whole content of the file at path through an AtomicFile and returns
// 0, or the errno of the failure.
int writeWholeFile(const std::filesystem::path& path, std::string_view bytes, LinkPolicy links);

// How long a save may wait for a FIFO or device to take the bytes, in milliseconds: the
// window stays responsive, and a reader that cannot keep up is a failed save.
inline constexpr int kSpecialFileWaitMs = 100;

// Removes the temporary files a killed save of `name` left in directory: regular files
// named "." + name + "." and six letters or digits, as this program makes them. Nothing
// else is touched, not even a link or folder of that pattern.
void removeStaleTemporaries(const std::filesystem::path& directory, std::string_view name);

// The folder that takes the fixed copy of a saved log: the program's own folder when this
// user may write there, otherwise the working directory (an installed program's folder,
// /usr/bin, is not writable for a normal user).
std::filesystem::path fixedCopyDirectory(const std::filesystem::path& programDir,
                                         const std::filesystem::path& workDir);

// Why a save failed, in plain Chinese words, from the errno writeWholeFile returned.
std::string writeErrorText(int error);

}  // namespace clocktest
