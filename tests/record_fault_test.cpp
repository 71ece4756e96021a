// SPDX-License-Identifier: GPL-3.0-or-later
// The measurement record when things go wrong: another instance, no write permission, a
// full disk, a damaged file. Recording stops or goes on as each case allows, the status
// says why in plain Chinese, and nothing already recorded is lost.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <memory>

#include "core/record/record_export.h"
#include "core/record/record_store.h"
#include "support/record_support.h"
#include "support/without_root.h"

using namespace clocktest;
using namespace record_test;

namespace {

constexpr std::int64_t kT0 = 1797159845123;  // 2026-12-13T11:04:05.123Z

fs::path dbFile(const fs::path& dir) { return dir / RecordStore::kFileName; }

std::string count(const fs::path& dir) { return Db(dbFile(dir)).value("SELECT count(*) FROM readings"); }

const char* faultName(RecordFault f) {
    switch (f) {
    case RecordFault::None: return "None";
    case RecordFault::InUse: return "InUse";
    case RecordFault::ReadOnly: return "ReadOnly";
    case RecordFault::DiskFull: return "DiskFull";
    case RecordFault::WriteFailed: return "WriteFailed";
    case RecordFault::Corrupt: return "Corrupt";
    case RecordFault::NewerVersion: return "NewerVersion";
    case RecordFault::CannotOpen: return "CannotOpen";
    }
    return "?";
}

void recordSome(const fs::path& dir, int readings, bool endCleanly) {
    RecordStore store(dir);
    ASSERT_EQ(store.open(kT0).fault, RecordFault::None) << store.status().detail;
    store.recover(kT0);
    store.startSession(session(kT0));
    for (int i = 0; i < readings; ++i) store.append(reading(kT0 + i, i % 5 + 1, "+" + std::to_string(i % 50) + ".5"));
    store.commit();
    if (endCleanly) store.endSession(kT0 + readings);
}

}  // namespace

// ---- another instance ----

TEST(RecordFaults, ASecondInstanceRecordsNothingAndSaysTheFileIsInUse) {
    TempDir dir;
    recordSome(dir.path(), 3, true);
    // The first instance: another process, holding the record open.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t first = ::fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        RecordStore store(dir.path());
        if (store.open(kT0).fault != RecordFault::None) ::_exit(3);
        store.startSession(session(kT0));
        store.append(reading(kT0, 1, "+1"));
        store.commit();
        const char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(4);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);

    {
        RecordStore second(dir.path());
        EXPECT_EQ(second.open(kT0).fault, RecordFault::InUse);
        EXPECT_FALSE(second.recover(kT0).session);
        second.startSession(session(kT0));
        second.append(reading(kT0, 2, "+2"));
        second.append(reading(kT0, 3, "+3"));
        EXPECT_FALSE(second.commit());
        second.endSession(kT0 + 1);
        EXPECT_EQ(second.status().notRecorded, 2u);
        EXPECT_EQ(recordStatusText(second.status()), "记录未保存：记录文件被另一个程序实例占用（2 个读数没有记录）");
    }
    EXPECT_EQ(count(dir.path()), "4");
    // A reader needs no lock: the export works while the first instance records.
    ExportSelection last;
    const ExportResult exported = exportCsv(dbFile(dir.path()), last, (dir.path() / "now.csv").string());
    EXPECT_TRUE(exported.ok) << exported.error;
    EXPECT_EQ(exported.readings, 1u);

    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);
    // Once the first instance is gone the lock goes with it, however it ended.
    RecordStore next(dir.path());
    EXPECT_EQ(next.open(kT0).fault, RecordFault::None);
    EXPECT_EQ(next.recover(kT0).restoredReadings, 1u);
}

// ---- permissions ----
//
// Root writes whatever the permissions say, so these run in a child that first gives up
// root for the account 65534 ("nobody"); as any other user the child keeps its user.

namespace {

// The permission cases as the unprivileged user, with the report a failed child gives.
std::string runWithoutRoot(const fs::path& directory, const std::function<std::string()>& body) {
    const clocktest::testing::ChildRun run = clocktest::testing::runWithoutRoot(directory, body);
    if (!run.finished()) return "child failed, status " + std::to_string(run.status);
    return run.report;
}

struct PermissionCase {
    const char* name;
    bool fileFirst;          // a record exists before the permissions change
    fs::perms filePermissions;
    fs::perms directoryPermissions;
};

}  // namespace

TEST(RecordFaults, AReadOnlyFileOrFolderIsReportedAndLeftAsItIs) {
    const PermissionCase cases[] = {
        {"write-protected file", true, fs::perms(0444), fs::perms(0700)},
        {"read-only folder holding a record", true, fs::perms(0644), fs::perms(0555)},
        {"read-only folder without a record", false, fs::perms(0644), fs::perms(0555)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path d = dir.path();
        const std::string report = runWithoutRoot(d, [&] {
            if (c.fileFirst) {
                recordSome(d, 3, false);
                fs::permissions(dbFile(d), c.filePermissions);
            }
            fs::permissions(d, c.directoryPermissions);
            const std::string before = c.fileFirst ? readBytes(dbFile(d)) : "";
            RecordStore store(d);
            store.open(kT0);
            const bool restored = store.recover(kT0).session.has_value();
            store.startSession(session(kT0));
            store.append(reading(kT0, 1, "+1"));
            store.commit();
            std::string r = std::string(faultName(store.status().fault)) + " | " + recordStatusText(store.status()) +
                            " | restored " + (restored ? "yes" : "no");
            const bool unchanged = c.fileFirst ? readBytes(dbFile(d)) == before : !fs::exists(dbFile(d));
            r += unchanged ? " | unchanged" : " | CHANGED";
            fs::permissions(d, fs::perms(0700));
            return r;
        });
        EXPECT_EQ(report, "ReadOnly | 记录未保存：记录文件或所在文件夹不允许写入（1 个读数没有记录） | restored no | unchanged");
    }
}

// ---- a full disk ----

namespace {

// A place that runs out of room and gets it back.
class Disk {
public:
    virtual ~Disk() = default;
    virtual const fs::path& dir() const = 0;
    virtual void fill(RecordStore& store) = 0;
    virtual void free(RecordStore& store) = 0;
};

// A real file system of 1 MiB (tmpfs), filled up by another file. Needs root.
class SmallTmpfs final : public Disk {
public:
    bool mounted() const { return mounted_; }
    SmallTmpfs() { mounted_ = ::mount("tmpfs", base_.path().c_str(), "tmpfs", 0, "size=1m,mode=0700") == 0; }
    ~SmallTmpfs() override {
        if (mounted_) ::umount2(base_.path().c_str(), MNT_DETACH);
    }
    const fs::path& dir() const override { return base_.path(); }
    void fill(RecordStore&) override {
        const int fd = ::open((base_.path() / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ASSERT_EQ(errno, ENOSPC);
        ::close(fd);
    }
    void free(RecordStore&) override { fs::remove(base_.path() / "filler"); }

private:
    TempDir base_;
    bool mounted_ = false;
};

// SQLite's own size cap (max_page_count): the same failure without a file system to fill.
class PageLimit final : public Disk {
public:
    const fs::path& dir() const override { return base_.path(); }
    void fill(RecordStore& store) override {
        store.commit();
        store.sync();
        store.limitFileSize(static_cast<std::int64_t>(fs::file_size(dbFile(dir()))));
    }
    void free(RecordStore& store) override { store.limitFileSize(std::int64_t{1} << 40); }

private:
    TempDir base_;
};

// heldLimit: how many readings may wait in memory (RecordStore::setHeldLimit).
void checkFullDisk(Disk& disk, std::size_t heldLimit) {
    RecordStore store(disk.dir());
    store.setHeldLimit(heldLimit);
    ASSERT_EQ(store.open(kT0).fault, RecordFault::None);
    store.startSession(session(kT0));
    std::vector<RecordedReading> shown;
    int n = 0;
    const auto batch = [&](int size) {
        for (int i = 0; i < size; ++i, ++n) {
            shown.push_back(reading(kT0 + n, n % 5 + 1, "+" + std::to_string(n % 90) + ".5", Verdict::Pass,
                                    MeasureMode::Ppm, "limit text to take some room " + std::to_string(n)));
            store.append(shown.back());
        }
        return store.commit();
    };
    ASSERT_TRUE(batch(20));
    disk.fill(store);
    // Readings keep coming; the first batch that needs new room fails, and each one after
    // it waits behind it while the disk stays full.
    int failedBatches = 0;
    std::size_t beforeFull = 0;
    for (int i = 0; i < 400 && failedBatches < 3; ++i) {
        const std::size_t before = shown.size();
        if (!batch(16) && ++failedBatches == 1) beforeFull = before;
    }
    ASSERT_EQ(failedBatches, 3) << "the disk never filled";
    // A once-a-second retry meets the same full disk and changes nothing.
    EXPECT_FALSE(store.retryHeld());
    EXPECT_EQ(store.status().fault, RecordFault::DiskFull) << store.status().detail;
    EXPECT_FALSE(store.status().recording);
    const std::size_t waiting = std::min<std::size_t>(48, heldLimit);
    const std::size_t lost = 48 - waiting;
    EXPECT_EQ(store.status().held, waiting);
    EXPECT_EQ(store.status().notRecorded, lost);
    std::string text = "磁盘已满：" + std::to_string(waiting) + " 个读数暂存在内存中，腾出空间后自动写入记录";
    if (lost > 0) text += "（" + std::to_string(lost) + " 个读数没有记录）";
    EXPECT_EQ(recordStatusText(store.status()), text);

    // Room again: the next retry writes what waited, in order, and recording goes on.
    disk.free(store);
    EXPECT_TRUE(store.sync());
    EXPECT_EQ(store.status().held, 0u);
    ASSERT_TRUE(batch(16));
    EXPECT_EQ(store.status().fault, RecordFault::None);
    EXPECT_TRUE(store.status().recording);
    EXPECT_EQ(store.status().notRecorded, lost);
    EXPECT_TRUE(store.sync());
    store.endSession(kT0 + n);

    // Everything shown is there under gap-free seq, but for the readings beyond the bound,
    // which are the newest of the full spell.
    std::vector<RecordedReading> kept(shown.begin(), shown.begin() + static_cast<long>(beforeFull + waiting));
    kept.insert(kept.end(), shown.end() - 16, shown.end());
    Db db(dbFile(disk.dir()));
    const auto rows = db.rows("SELECT seq, utc_ms, text, limit_text FROM readings ORDER BY seq");
    ASSERT_EQ(rows.size(), kept.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i], (std::vector<std::string>{std::to_string(i + 1), std::to_string(kept[i].utcMs), kept[i].text,
                                                     kept[i].limitText}));
    EXPECT_NE(db.value("SELECT ended_utc_ms FROM sessions"), "NULL");
}

}  // namespace

TEST(RecordFaults, AFullFileSystemHoldsReadingsInMemoryUntilThereIsRoomAgain) {
    SmallTmpfs disk;
    if (!disk.mounted()) {
        if (::geteuid() == 0) FAIL() << "running as root, yet a tmpfs could not be mounted";
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root); the page-limit test still runs";
    }
    checkFullDisk(disk, RecordStore::kHeldReadings);
}

TEST(RecordFaults, TheSizeCapHoldsReadingsUntilItIsRaisedAndCountsThoseBeyondTheBound) {
    for (const std::size_t limit : {RecordStore::kHeldReadings, std::size_t{30}}) {
        SCOPED_TRACE(limit);
        PageLimit disk;
        checkFullDisk(disk, limit);
    }
}

// Before the disk is full, while there is still room: the status line warns, and nothing
// is lost. Figures scaled down: a 1 MiB file system and a 600 KiB reserve.
TEST(RecordFaults, LittleFreeSpaceIsWarnedOfBeforeAnythingIsLost) {
    SmallTmpfs disk;
    if (!disk.mounted()) {
        if (::geteuid() == 0) FAIL() << "running as root, yet a tmpfs could not be mounted";
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    }
    RecordStore store(disk.dir());
    store.setReserve(600 << 10);
    ASSERT_EQ(store.open(kT0).fault, RecordFault::None);
    store.startSession(session(kT0));
    store.append(reading(kT0, 1, "+1.5"));
    ASSERT_TRUE(store.commit());  // the first commit looks at the free space
    EXPECT_FALSE(store.status().lowOnSpace) << store.status().freeBytes;
    EXPECT_EQ(recordStatusText(store.status()), "读数正在记录");

    {
        const std::string block(500 << 10, 'x');
        std::ofstream(disk.dir() / "filler", std::ios::binary) << block;
    }
    store.checkRoom();
    EXPECT_TRUE(store.status().lowOnSpace) << store.status().freeBytes;
    store.append(reading(kT0 + 1, 2, "+2.5"));
    EXPECT_TRUE(store.commit());
    EXPECT_TRUE(store.status().recording);
    EXPECT_EQ(store.status().notRecorded, 0u);
    const std::string mb = std::to_string(store.status().freeBytes >> 20);
    EXPECT_EQ(recordStatusText(store.status()),
              "读数正在记录；磁盘空间不足：只剩 " + mb + " MB，请尽快腾出空间，否则记录将停止");

    fs::remove(disk.dir() / "filler");
    store.checkRoom();
    EXPECT_FALSE(store.status().lowOnSpace);
}

// ---- a damaged file ----

TEST(RecordFaults, ADamagedFileIsRenamedAsideAndAFreshOneStarted) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
    };
    const Case cases[] = {
        {"not a database at all",
         [](const fs::path& d) { writeBytes(dbFile(d), std::string(10000, 'z') + "readings of shift 3"); }},
        {"tables overwritten past the first two pages",
         [](const fs::path& d) {
             recordSome(d, 3000, false);
             std::string bytes = readBytes(dbFile(d));
             ASSERT_GT(bytes.size(), 3u * 4096);
             for (std::size_t i = 2 * 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5 ^ (i * 7));
             writeBytes(dbFile(d), bytes);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.damage(dir.path());
        const std::string damaged = readBytes(dbFile(dir.path()));

        RecordStore store(dir.path());
        store.open(kT0);
        const Recovery recovery = store.recover(kT0);
        store.startSession(session(kT0));
        store.append(reading(kT0, 1, "+1"));
        EXPECT_TRUE(store.commit());

        EXPECT_EQ(store.status().fault, RecordFault::Corrupt) << store.status().detail;
        EXPECT_TRUE(store.status().recording);
        EXPECT_FALSE(recovery.session);
        const fs::path aside = dir.path() / "clocktest-records.sqlite.corrupt-20261213T110405Z";
        EXPECT_EQ(store.status().movedAside, aside);
        EXPECT_TRUE(readBytes(aside) == damaged) << "the damaged file must be kept as it was";
        EXPECT_EQ(recordStatusText(store.status()),
                  "读数正在记录；损坏的记录文件已改名为 clocktest-records.sqlite.corrupt-20261213T110405Z 保留");
        EXPECT_EQ(count(dir.path()), "1");
    }
}

// The same damage found twice in one second gets a second name, never overwriting the first.
TEST(RecordFaults, ASecondDamagedFileDoesNotReplaceTheFirst) {
    TempDir dir;
    for (const char* text : {"first damaged file", "second damaged file"}) {
        writeBytes(dbFile(dir.path()), std::string(8192, 'q') + text);
        RecordStore store(dir.path());
        EXPECT_EQ(store.open(kT0).fault, RecordFault::Corrupt);
    }
    EXPECT_NE(readBytes(dir.path() / "clocktest-records.sqlite.corrupt-20261213T110405Z").find("first"),
              std::string::npos);
    EXPECT_NE(readBytes(dir.path() / "clocktest-records.sqlite.corrupt-20261213T110405Z-2").find("second"),
              std::string::npos);
}
