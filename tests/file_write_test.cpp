// SPDX-License-Identifier: GPL-3.0-or-later
// Writing a saved log's bytes to whatever stands at the chosen name, without ever
// freezing the window or writing through a link the program must not follow.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files/file_write.h"
#include "support/stuck_writer_rescue.h"
#include "support/temp_dir.h"
#include "support/without_root.h"

using namespace clocktest;
namespace fs = std::filesystem;

namespace {

// Runs writeWholeFile against real files, links, devices and FIFOs, checking both the errno value
// it returns (0 for success) and what is left on disk. The FileWrite fixture supplies a temporary
// directory; a test fills it, makes the write, then inspects contents with readBytes and names
// with entries. Tests that need a FIFO reader open it before the write, because the write may not
// wait for one. Where file ownership or permission bits decide the outcome, the body runs through
// runWithoutRoot and returns a string for the test to compare.
class TempDir : public clocktest::testing::TempDir {
public:
    TempDir() : clocktest::testing::TempDir("file_write_test") {}
};

void writeBytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sorted because directory iteration has no defined order. Names starting with a dot are included,
// so a forgotten temporary file shows up in the comparison.
std::vector<std::string> entries(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class FileWrite : public ::testing::Test {
protected:
    // The name must be relative: joining an absolute path would discard the test's directory.
    fs::path file(std::string_view name) const { return dir.path() / name; }
    TempDir dir;
};

}  // namespace

TEST_F(FileWrite, ReplacesARegularFileKeepingItsModeAndLeavesNoTemporaryFile) {
    writeBytes(file("log.txt"), "old contents, longer than the new");
    // 0640 differs from the 0644 a new file gets under the common umask 022, so a replacement that
    // did not take over the old mode would be noticed.
    fs::permissions(file("log.txt"), fs::perms(0640));
    EXPECT_EQ(writeWholeFile(file("log.txt"), "new", LinkPolicy::Follow), 0);
    EXPECT_EQ(readBytes(file("log.txt")), "new");
    EXPECT_EQ(fs::status(file("log.txt")).permissions(), fs::perms(0640));
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"log.txt"});
}

TEST_F(FileWrite, NewFileGetsTheUsualModeLessTheUmask) {
    // The umask belongs to the whole process, so it is put back before any check runs.
    const mode_t previous = ::umask(027);
    const int error = writeWholeFile(file("new.txt"), "x", LinkPolicy::Follow);
    ::umask(previous);
    EXPECT_EQ(error, 0);
    // 0666 less 027 leaves 0640.
    EXPECT_EQ(fs::status(file("new.txt")).permissions(), fs::perms(0640));
}

TEST_F(FileWrite, FollowReplacesTheLinkedFileAndTheLinkStays) {
    writeBytes(file("real.txt"), "old");
    // A relative target resolves against the link's own folder, not the working directory.
    fs::create_symlink("real.txt", file("link.txt"));
    EXPECT_EQ(writeWholeFile(file("link.txt"), "new", LinkPolicy::Follow), 0);
    EXPECT_TRUE(fs::is_symlink(file("link.txt")));
    EXPECT_EQ(readBytes(file("real.txt")), "new");
}

TEST_F(FileWrite, RefuseNeverWritesThroughALinkOfAnyKind) {
    writeBytes(file("victim"), "root's file");
    fs::create_directory(file("sub"));
    ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0600), 0);
    struct Case {
        const char* link;
        const char* target;
    };
    // The dangling link catches a write that would create its target, and the FIFO has no reader,
    // so a blocking open through that link would hang.
    const Case cases[] = {{"to-file", "victim"}, {"to-nowhere", "missing"}, {"to-folder", "sub"}, {"to-fifo", "fifo"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        fs::create_symlink(c.target, file(c.link));
        EXPECT_EQ(writeWholeFile(file(c.link), "planted", LinkPolicy::Refuse), ELOOP);
        EXPECT_TRUE(fs::is_symlink(file(c.link)));
        // The link must still name its old target, so it was neither replaced nor redirected.
        EXPECT_EQ(fs::read_symlink(file(c.link)), c.target);
    }
    EXPECT_EQ(readBytes(file("victim")), "root's file");
    EXPECT_FALSE(fs::exists(file("missing")));
    EXPECT_TRUE(fs::is_empty(file("sub")));
}

TEST_F(FileWrite, FailuresGiveTheirReason) {
    fs::create_directory(file("folder"));
    struct Case {
        const char* name;
        fs::path path;
        int error;
    };
    // /dev/full answers each write with ENOSPC, which gives a full disk without filling one.
    const Case cases[] = {
        {"a folder", file("folder"), EISDIR},
        {"a missing folder", file("gone") / "log.txt", ENOENT},
        {"a full disk", "/dev/full", ENOSPC},
        {"no name", fs::path(), EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(writeWholeFile(c.path, "bytes", LinkPolicy::Follow), c.error);
    }
    EXPECT_TRUE(fs::is_empty(file("folder")));
    // No failed write may leave a temporary file behind or create the missing folder.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"folder"});
    // A character device is written, never replaced.
    EXPECT_EQ(writeWholeFile("/dev/null", "bytes", LinkPolicy::Follow), 0);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// A byte whose top four bits are 1110 starts a three-byte UTF-8 sequence: 中 is E4 B8 AD, and E4 &
// F0 is E0. Plain ASCII text has no such byte and fails.
TEST(FileWriteErrors, EveryReasonIsInChinese) {
    for (const int error : {ENXIO, EAGAIN, EPIPE, ENOSPC, EACCES, EPERM, EROFS, ENOENT, EISDIR, ELOOP, EINVAL, EIO}) {
        const std::string text = writeErrorText(error);
        EXPECT_FALSE(text.empty());
        // Every reason holds Chinese text (UTF-8 lead bytes of the CJK block).
        EXPECT_TRUE(std::any_of(text.begin(), text.end(), [](char c) { return (c & 0xF0) == 0xE0; })) << text;
    }
}

// ---- FIFOs ----

namespace {

using clocktest::testing::StuckWriterRescue;

}  // namespace

TEST_F(FileWrite, FifoWithoutAReaderFailsAtOnce) {
    ASSERT_EQ(::mkfifo(file("pipe").c_str(), 0600), 0);
    // Set up before the write, since a blocked write would never reach a later line. finish() then
    // tells whether the write had to be released by a reader.
    StuckWriterRescue rescue(file("pipe"));
    EXPECT_EQ(writeWholeFile(file("pipe"), "a log line\r\n", LinkPolicy::Follow), ENXIO);
    EXPECT_FALSE(rescue.finish()) << "the write blocked until a reader came";
    EXPECT_TRUE(fs::is_fifo(file("pipe")));
}

TEST_F(FileWrite, FifoWithAReaderGetsEveryByte) {
    ASSERT_EQ(::mkfifo(file("pipe").c_str(), 0600), 0);
    // Without O_NONBLOCK this open would wait for a writer, which only comes later on this same
    // thread.
    const int reader = ::open(file("pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::string bytes(1000, 'x');  // less than a pipe holds
    EXPECT_EQ(writeWholeFile(file("pipe"), bytes, LinkPolicy::Follow), 0);
    // Twice the payload, so surplus bytes would show up in the comparison too.
    std::string got(2000, '\0');
    const ssize_t n = ::read(reader, got.data(), got.size());
    ::close(reader);
    // A failed read returns -1; mapping it to length 0 avoids a huge size and lets the comparison
    // fail normally.
    got.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    EXPECT_EQ(got, bytes);
    EXPECT_TRUE(fs::is_fifo(file("pipe")));
}

TEST_F(FileWrite, FifoWhoseReaderNeverReadsFailsInsteadOfWaiting) {
    ASSERT_EQ(::mkfifo(file("pipe").c_str(), 0600), 0);
    const int reader = ::open(file("pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::string bytes(4 * 1024 * 1024, 'x');  // far more than a pipe holds
    // The reader stays open until after the call, so the error is a full pipe and not a broken
    // one.
    EXPECT_EQ(writeWholeFile(file("pipe"), bytes, LinkPolicy::Follow), EAGAIN);
    ::close(reader);
}

TEST_F(FileWrite, FifoWhoseReaderLeavesFailsWithoutEndingTheProgram) {
    ASSERT_EQ(::mkfifo(file("pipe").c_str(), 0600), 0);
    const int reader = ::open(file("pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // The reader goes away once the writer has filled the pipe and waits for room; the
    // next write then raises SIGPIPE, which must not end the program.
    const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    std::thread leaver([&] {
        int queued = 0;
        // Polls the number of unread bytes until the pipe is full. The bound, 5000 sleeps of 200
        // µs or about a second at least, makes the thread close the reader and end even if the
        // pipe never fills.
        for (int i = 0; i < 5000 && queued < capacity; ++i) {
            ::ioctl(reader, FIONREAD, &queued);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ::close(reader);
    });
    const int error = writeWholeFile(file("pipe"), std::string(4 * 1024 * 1024, 'x'), LinkPolicy::Follow);
    // The thread uses this function's locals by reference, and destroying it unjoined would
    // terminate the program.
    leaver.join();
    // Still here: SIGPIPE did not end the program. A machine too loaded to close the
    // reader within the wait sees the wait run out instead.
    EXPECT_TRUE(error == EPIPE || error == EAGAIN) << error;
}

// ---- stale temporary files ----

TEST_F(FileWrite, RemovesStaleTemporaryFilesOfTheSameNameAndNothingElse) {
    // The stale form is a dot, the full file name, another dot and six letters or digits.
    const std::vector<std::string> stale = {".保存的内容.txt.AbC123", ".保存的内容.txt.zzzzzz"};
    // Each name breaks the form in one place: five characters, seven, no leading dot, an
    // underscore, another file's name, and an X for the second dot.
    const std::vector<std::string> foreign = {".保存的内容.txt.AbC12", ".保存的内容.txt.AbC1234", "保存的内容.txt.AbC123",
                                              ".保存的内容.txt.AbC_23", ".其他.txt.AbC123", ".保存的内容.txtXAbC123"};
    for (const auto& name : stale) writeBytes(file(name), "half a log");
    for (const auto& name : foreign) writeBytes(file(name), "keep");
    // "Folder" has six letters, so the name fits the form; it must survive because it is a
    // directory.
    fs::create_directory(file(".保存的内容.txt.Folder"));

    EXPECT_EQ(writeWholeFile(file("保存的内容.txt"), "log", LinkPolicy::Refuse), 0);

    std::vector<std::string> expected = foreign;
    expected.insert(expected.end(), {"保存的内容.txt", ".保存的内容.txt.Folder"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(dir.path()), expected);
}

TEST_F(FileWrite, AnotherUsersTemporaryFileIsLeftAlone) {
    // Only root can leave behind a file that the unprivileged writer does not own.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file another user owns";
    // The name fits the stale form for log.txt, so ownership is what must protect it.
    writeBytes(file(".log.txt.AbC123"), "root's save in progress");
    const fs::path directory = dir.path();
    const auto run = clocktest::testing::runWithoutRoot(directory, [&] {
        // The result crosses back as text, so success is the string "0".
        return std::to_string(writeWholeFile(directory / "log.txt", "mine", LinkPolicy::Follow));
    });
    if (run.couldNotDropRoot()) FAIL() << "running as root without the right to become an unprivileged user";
    ASSERT_TRUE(run.finished());
    EXPECT_EQ(run.report, "0");
    EXPECT_EQ(readBytes(file(".log.txt.AbC123")), "root's save in progress");
}

// ---- where the fixed copy goes ----

TEST_F(FileWrite, FixedCopyGoesToTheWorkingDirectoryWhenTheProgramsIsNotWritable) {
    const fs::path program = file("program");
    const fs::path work = file("work");
    // Root ignores permission bits, so the 0555 folder below would still count as writable.
    const auto run = clocktest::testing::runWithoutRoot(dir.path(), [&] {
        // Created inside the unprivileged run, so that user owns both folders and may change their
        // modes.
        fs::create_directory(program);
        fs::create_directory(work);
        // As an installed program: its folder belongs to root, or here to nobody else.
        std::string report;
        report += fixedCopyDirectory(program, work) == program ? "writable:program " : "writable:work ";
        fs::permissions(program, fs::perms(0555));
        report += fixedCopyDirectory(program, work) == program ? "read-only:program " : "read-only:work ";
        fs::permissions(program, fs::perms(0755));
        // "gone" is never created, so a program folder that does not exist must also give way to
        // the working directory.
        report += fixedCopyDirectory(file("gone"), work) == work ? "missing:work" : "missing:program";
        return report;
    });
    if (run.couldNotDropRoot()) FAIL() << "running as root without the right to become an unprivileged user";
    ASSERT_TRUE(run.finished());
    EXPECT_EQ(run.report, "writable:program read-only:work missing:work");
}
