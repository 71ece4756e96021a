// SPDX-License-Identifier: GPL-3.0-or-later
// Finding and keeping the test unit's port, without Qt: the devices present (on a small
// sysfs tree of the test's own), binding a COM item to one, the reconnect policy and the
// silent-port timing on the virtual clock, and the lock files other programs and killed
// instances leave.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/acquisition/device_watch.h"
#include "core/acquisition/port_binding.h"
#include "core/acquisition/port_lock.h"
#include "core/acquisition/port_supervisor.h"
#include "core/acquisition/serial_devices.h"
#include "support/virtual_clock.h"

using namespace clocktest;
using clocktest::testing::VirtualClock;
namespace fs = std::filesystem;

namespace {

// The tests use this number both as user id and as group id. The expected texts further down call
// that user "nobody", so the machine's user list has to give id 65534 that name.
constexpr uid_t kUnprivileged = 65534;  // "nobody"

// Owns a fresh directory for the life of one scope. A copy would name the same directory and
// delete it a second time, so it is used in place and never passed by value.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp writes the real name over the six X characters, so it needs a mutable buffer of
        // its own and not a literal.
        std::string templ = (fs::temp_directory_path() / "ports-test-XXXXXX").string();
        path = ::mkdtemp(templ.data());
    }
    ~TempDir() {
        // The overload taking an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Creates the missing parent folders first, because an output stream makes only the file. An
// existing file is truncated and rewritten in place. The stream is a temporary, closed at the end
// of its statement, so a reader that runs next sees the whole text.
void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// ---------------------------------------------------------------- the devices present

// A machine with an FTDI adapter on USB, a CDC-ACM board, an on-board port with a UART
// and one without, the console and a virtual terminal, laid out as the kernel lays them.
struct FakeSystem {
    // Has to be declared before paths, whose initializer reads root.path; members are initialized
    // in the order of declaration.
    TempDir root;
    SystemPaths paths{root.path / "sys", root.path / "dev"};

    FakeSystem() {
        const fs::path usb = paths.sys / "devices/pci0000:00/0000:00:14.0/usb1";
        // FTDI: the tty hangs off the interface, the identity is on the device above it.
        addUsbDevice(usb / "1-2", "0403", "6001", "FTDI", "FT232R USB UART", "A10K7Q2");
        // The identity files lie two levels above this device directory (ttyUSB0, then 1-2:1.0,
        // then 1-2). For ttyACM0 below they lie only one level above. The scan is expected to find
        // them at either depth.
        addTty("ttyUSB0", usb / "1-2/1-2:1.0/ttyUSB0");
        // Only the two ids are known here. An empty text writes no file at all, which is how the
        // expected device ends up with empty manufacturer, product and serial fields.
        addUsbDevice(usb / "1-3", "2341", "0043", "", "", "");
        addTty("ttyACM0", usb / "1-3/1-3:1.0");
        // The last argument becomes the port's "type" file. The tests expect "4" here to count as
        // a UART that is present and "0" on ttyS2 as one that is absent.
        addTty("ttyS0", paths.sys / "devices/pnp0/00:01/00:01:0/00:01:0.0", "4");
        addTty("ttyS2", paths.sys / "devices/platform/serial8250/serial8250:0/serial8250:0.2", "0");
        // These two entries get no "device" link, unlike everything made by addTty, and the scan
        // is expected to leave them out.
        fs::create_directories(paths.sys / "class/tty/console");
        fs::create_directories(paths.sys / "class/tty/tty1");
        fs::create_directories(paths.dev / "serial/by-id");
        // The link is relative, as in a real by-id folder: two levels up from dev/serial/by-id is
        // dev itself, so it resolves inside the temporary tree and never reaches the machine's own
        // /dev.
        fs::create_symlink("../../ttyUSB0", paths.dev / "serial/by-id/usb-FTDI_FT232R_USB_UART_A10K7Q2-if00-port0");
        fs::create_symlink("../../ttyACM0", paths.dev / "serial/by-id/usb-2341_0043-if00");
    }

    void addUsbDevice(const fs::path& dir, const std::string& vendor, const std::string& product,
                      const std::string& manufacturer, const std::string& name, const std::string& serial) {
        writeFile(dir / "idVendor", vendor + "\n");
        writeFile(dir / "idProduct", product + "\n");
        if (!manufacturer.empty()) writeFile(dir / "manufacturer", manufacturer + "\n");
        if (!name.empty()) writeFile(dir / "product", name + "\n");
        if (!serial.empty()) writeFile(dir / "serial", serial + "\n");
    }
    // Makes the three things a scan can look at: the class entry, its "device" link and a file
    // under dev. The device directory is created first so that the link resolves. An empty regular
    // file takes the place of the device node, so nothing here can be opened as a real port.
    void addTty(const std::string& name, const fs::path& device, const std::string& type = {}) {
        const fs::path cls = paths.sys / "class/tty" / name;
        fs::create_directories(cls);
        fs::create_directories(device);
        fs::create_symlink(device, cls / "device");
        if (!type.empty()) writeFile(cls / "type", type + "\n");
        writeFile(paths.dev / name, "");
    }
};

TEST(SerialDevices, UsbAdaptersCarryTheirIdentityAndStableNameAndEmptyOnBoardPortsAreLeftOut) {
    FakeSystem sys;
    const auto devices = scanSerialDevices(sys.paths);
    const std::string dev = sys.paths.dev.string();
    // Six class entries go in and three devices come out: ttyS2, console and tty1 drop away. The
    // rest are ordered by path, not by the order in which they were added. The assertion stops the
    // test here, before the indexing below could run past the end.
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0], (SerialDevice{.path = dev + "/ttyACM0",
                                        .byId = dev + "/serial/by-id/usb-2341_0043-if00",
                                        .vendorId = "2341",
                                        .productId = "0043"}));
    // No USB parent and no by-id link, so all fields but the path stay empty, and stableName()
    // below falls back to the path.
    EXPECT_EQ(devices[1], (SerialDevice{.path = dev + "/ttyS0"}));
    EXPECT_EQ(devices[2],
              (SerialDevice{dev + "/ttyUSB0", dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K7Q2-if00-port0", "0403",
                            "6001", "FTDI", "FT232R USB UART", "A10K7Q2"}));
    EXPECT_EQ(devices[2].stableName(), devices[2].byId);
    EXPECT_EQ(devices[1].stableName(), dev + "/ttyS0");

    EXPECT_EQ(deviceLabel(devices[2]), dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K7Q2-if00-port0 → ttyUSB0 · "
                                             "0403:6001 · FTDI FT232R USB UART · 序列号 A10K7Q2");
    EXPECT_EQ(deviceLabel(devices[1]), dev + "/ttyS0 · 主板串口");
    // The short form keeps the last part of the path and adds ids and manufacturer only where they
    // exist: ttyACM0 shows its ids alone and ttyS0 shows nothing more.
    EXPECT_EQ(detectedSummary(devices), "ttyACM0（2341:0043）、ttyS0、ttyUSB0（0403:6001 FTDI）");
    EXPECT_EQ(detectedSummary({}), "没有检测到串口设备");
}

TEST(SerialDevices, AnOnBoardPortWithoutAUartIsToldApart) {
    FakeSystem sys;
    const std::string dev = sys.paths.dev.string();
    EXPECT_EQ(onBoardUart(dev + "/ttyS2", sys.paths), UartPresence::Absent);
    EXPECT_EQ(onBoardUart(dev + "/ttyS0", sys.paths), UartPresence::Present);
    // NotOnBoard covers several cases: a USB adapter, a port that does not exist, and a path
    // outside the given dev folder. Absent is kept for an on-board entry that exists without a
    // UART.
    EXPECT_EQ(onBoardUart(dev + "/ttyUSB0", sys.paths), UartPresence::NotOnBoard);
    EXPECT_EQ(onBoardUart(dev + "/ttyS5", sys.paths), UartPresence::NotOnBoard);  // no such port at all
    EXPECT_EQ(onBoardUart("/dev/pts/3", sys.paths), UartPresence::NotOnBoard);
}

TEST(DeviceWatch, APluggedOrPulledDeviceShowsWithinHalfASecondAndOnlyChangesAreTold) {
    VirtualClock clock;
    std::vector<SerialDevice> present{{.path = "/dev/ttyS0"}};
    // The scan function reads the local vector by reference, so changing that vector below is what
    // plugs or pulls a device. The watch notices at its next poll.
    DeviceWatch watch(clock, [&] { return present; });
    int changes = 0;
    watch.setOnChange([&] { ++changes; });
    // The first list is there as soon as the watch is built, before the clock has moved.
    EXPECT_EQ(watch.devices(), present);

    clock.advance(2000);
    EXPECT_EQ(changes, 0);
    present.push_back({.path = "/dev/ttyUSB0", .byId = "/dev/serial/by-id/usb-x"});
    // One poll period is enough, whatever point of the cycle the change fell on. The callback
    // counts once per changed list, not once per poll.
    clock.advance(DeviceWatch::kPollMs);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(watch.devices(), present);
    present.pop_back();
    clock.advance(DeviceWatch::kPollMs);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(watch.devices().size(), 1u);
}

// ---------------------------------------------------------------- binding a COM item

TEST(PortBinding, TheComLinkLeadsToTheStableNameAndNothingButALinkIsReplaced) {
    struct Case {
        const char* name;
        // Prepares the COM entry as the user might have left it, before bindPort runs.
        std::function<void(const fs::path& com)> before;
        bool ok;
        std::string messageStart;
    };
    const Case cases[] = {
        {"no entry yet", [](const fs::path&) {}, true, ""},
        {"a link to another device", [](const fs::path& com) { fs::create_symlink("/dev/ttyUSB3", com); }, true, ""},
        {"a dangling link", [](const fs::path& com) { fs::create_symlink("/nowhere/at/all", com); }, true, ""},
        {"a file of the user's", [](const fs::path& com) { writeFile(com, "notes"); }, false,
         "工作目录中的 COM4 不是链接，没有改动它"},
        {"a folder", [](const fs::path& com) { fs::create_directory(com); }, false, "工作目录中的 COM4 不是链接"},
    };
    const std::string target = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K7Q2-if00-port0";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path com = dir.path / "COM4";
        c.before(com);
        // symlink_status looks at the entry itself. Following the link would report the dangling
        // one as not found.
        const auto before = fs::symlink_status(com).type();
        const BindResult result = bindPort(dir.path, 4, target);
        EXPECT_EQ(result.ok, c.ok);
        // An empty messageStart matches any text, so the successful cases put no demand on the
        // message.
        EXPECT_TRUE(result.message.starts_with(c.messageStart)) << result.message;
        if (c.ok) {
            // read_symlink compares the stored text only, so the target need not exist on the
            // machine running the test.
            EXPECT_EQ(fs::read_symlink(com), target);
        } else {
            EXPECT_EQ(fs::symlink_status(com).type(), before);
        }
        // Nothing of the making is left beside it.
        std::size_t entries = 0;
        // Exactly one entry, the COM4 link or the user's own item, may remain. A helper link or
        // temporary file forgotten by bindPort would make it two.
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path)) ++entries;
        EXPECT_EQ(entries, 1u);
    }
}

TEST(PortBinding, AFolderThatCannotBeWrittenIsToldInChinese) {
    if (::geteuid() != 0 && ::access("/", W_OK) == 0) GTEST_SKIP() << "cannot make a folder unwritable here";
    TempDir dir;
    // Read and search permission without write, for the owner and for others: the owner bits
    // matter when the test runs as an ordinary user, the others bits when root hands the work to
    // the unprivileged child.
    fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                  fs::perms::others_exec);
    int status = 0;
    // Root passes over permission bits, so the attempt runs in a child that can give up root
    // without changing the test process. The child leaves through _exit, which skips the
    // destructor that would delete the folder. Its exit code is the verdict: 0 for the expected
    // refusal, 1 for anything else, 3 when the user could not be changed.
    const pid_t child = ::fork();
    if (child == 0) {
        // Groups go first and the user id last: once the user id is given up, the process no
        // longer has the right to change its groups.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivileged) != 0 || ::setuid(kUnprivileged) != 0))
            ::_exit(3);
        const BindResult r = bindPort(dir.path, 3, "/dev/ttyUSB0");
        ::_exit(!r.ok && r.message.find("无法在") == 0 && r.message.find("没有权限") != std::string::npos ? 0 : 1);
    }
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Tests the entry itself, because a link to a device that is not plugged in would otherwise
    // look like no entry.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path / "COM3")));
}

// ---------------------------------------------------------------- reconnecting

struct SupervisorRig {
    // The clock, wall time, answers and attempt list are declared before the supervisor, which is
    // built from them. The supervisor's callbacks hold this rig's address, so a rig must stay
    // where it was made.
    VirtualClock clock;
    struct : WallClock {
        // Wall time stands still at 10:04:33 while the virtual clock moves, so the recorded start
        // of a gap can be compared exactly.
        WallTime now() const override { return WallTime::fromLocal({10, 4, 33}); }
    } wall;
    std::vector<OpenOutcome> answers;  // what the next attempts find; the last one repeats
    std::vector<std::int64_t> attemptTimes;
    PortSupervisor supervisor{clock, [this] { return clock.now(); }, wall, [this] {
                                  attemptTimes.push_back(clock.now());
                                  // Takes the first answer and drops it unless it is the last one.
                                  // With {Absent, Opened}, the first attempt finds Absent and all
                                  // later ones Opened. The list must not be empty when an attempt
                                  // runs, so tests fill it before the clock can reach one.
                                  const OpenOutcome o = answers.front();
                                  if (answers.size() > 1) answers.erase(answers.begin());
                                  return o;
                              }};
};

TEST(PortSupervisor, RetriesBackOffWithoutEverSpinning) {
    struct Case {
        const char* name;
        OpenOutcome outcome;
        std::vector<std::int64_t> times;  // of the first eight attempts
    };
    // The times are sums of the waits. Absent waits 100, 200, 400, then 500 each time, giving 100,
    // 300, 700, 1200. Failed goes on doubling through 800, 1600 and 3200 to 5000, so the sixth
    // attempt comes at 6300 and the seventh at 11300.
    const Case cases[] = {
        // Absent: watched closely, at most every half second.
        {"absent", OpenOutcome::Absent, {100, 300, 700, 1200, 1700, 2200, 2700, 3200}},
        // There but refusing: backs off to five seconds.
        {"failing", OpenOutcome::Failed, {100, 300, 700, 1500, 3100, 6300, 11300, 16300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SupervisorRig rig;
        rig.answers = {c.outcome};
        rig.supervisor.chosen(c.outcome);
        rig.clock.advance(c.times.back());
        // Comparing the whole list also catches extra attempts in between, not just late ones.
        EXPECT_EQ(rig.attemptTimes, c.times);
        EXPECT_FALSE(rig.supervisor.open());
    }
}

TEST(PortSupervisor, AVanishedPortIsBackWithinHalfASecondOfReturningAndTheGapIsRecorded) {
    SupervisorRig rig;
    rig.answers = {OpenOutcome::Opened};
    rig.supervisor.chosen(OpenOutcome::Opened);
    rig.clock.advance(10'000);
    EXPECT_TRUE(rig.attemptTimes.empty());  // an open port is left alone

    // The answers are replaced before lost(), since each attempt reads the list at the moment it
    // runs.
    rig.answers = {OpenOutcome::Absent};
    rig.supervisor.lost();  // t = 10 s
    ASSERT_TRUE(rig.supervisor.gap());
    EXPECT_TRUE(rig.supervisor.gap()->ongoing);
    rig.clock.advance(2'950);
    // While the gap lasts, its length is measured up to now: 12,950 less 10,000.
    EXPECT_EQ(rig.supervisor.gap()->lengthMs, 2'950);
    rig.answers = {OpenOutcome::Opened};  // back at t = 12.95 s
    rig.clock.advance(600);
    ASSERT_TRUE(rig.supervisor.open());
    EXPECT_LE(rig.attemptTimes.back() - 12'950, PortSupervisor::kAbsentRetryMs);
    const LinkGap gap = *rig.supervisor.gap();
    EXPECT_FALSE(gap.ongoing);
    // A closed gap runs from the loss to the attempt that succeeded, not to the moment the port
    // came back. An attempt succeeding at 13,200 would give 3,200.
    EXPECT_EQ(gap.lengthMs, rig.attemptTimes.back() - 10'000);
    EXPECT_EQ(gap.since.local().second, 33);
    const std::size_t attempts = rig.attemptTimes.size();
    // Another ten seconds with the port open must add no attempt, so the retry timer has to stop
    // on success.
    rig.clock.advance(10'000);
    EXPECT_EQ(rig.attemptTimes.size(), attempts);

    // Choosing the item again forgets the gap.
    rig.supervisor.chosen(OpenOutcome::Opened);
    EXPECT_FALSE(rig.supervisor.gap());
}

TEST(PortSupervisor, ADeviceListChangeTriesAtOnceAndAFlappingPortIsNotRetriedFaster) {
    SupervisorRig rig;
    rig.answers = {OpenOutcome::Absent};
    rig.supervisor.chosen(OpenOutcome::Absent);
    rig.clock.advance(5'000);
    const std::size_t before = rig.attemptTimes.size();
    rig.answers = {OpenOutcome::Opened};
    rig.supervisor.devicesChanged();
    // The clock has not moved since the count was taken, so this attempt was made inside
    // devicesChanged() itself.
    EXPECT_EQ(rig.attemptTimes.size(), before + 1);
    EXPECT_TRUE(rig.supervisor.open());

    // A port that opens and dies again at once, over and over, without a frame.
    rig.attemptTimes.clear();
    for (int i = 0; i < 6; ++i) {
        // Each round loses the port, then lets one retry period pass. The retry opens the port
        // again and nothing more is tried until the next loss, which makes six attempts for six
        // rounds.
        rig.supervisor.lost();
        rig.clock.advance(PortSupervisor::kAbsentRetryMs);
    }
    ASSERT_EQ(rig.attemptTimes.size(), 6u);
    for (std::size_t i = 3; i < rig.attemptTimes.size(); ++i)
        EXPECT_EQ(rig.attemptTimes[i] - rig.attemptTimes[i - 1], PortSupervisor::kAbsentRetryMs) << i;
    // A frame shows the port works: the next loss is tried quickly again.
    rig.supervisor.frameReceived();
    rig.supervisor.lost();
    const std::int64_t lostAt = rig.clock.now();
    // The frame received before the loss brings the wait back to its first, shortest step,
    // measured from the loss.
    rig.clock.advance(PortSupervisor::kFirstRetryMs);
    EXPECT_EQ(rig.attemptTimes.back(), lostAt + PortSupervisor::kFirstRetryMs);
}

TEST(PortSupervisor, SilenceIsToldFromTheOpeningOrTheLastFrame) {
    SupervisorRig rig;
    rig.answers = {OpenOutcome::Opened};
    rig.supervisor.chosen(OpenOutcome::Opened);
    // One millisecond short of the limit nothing is reported; at the limit itself the silence is
    // reported with its full length.
    rig.clock.advance(PortSupervisor::kSilentMs - 1);
    EXPECT_FALSE(rig.supervisor.silentMs());
    rig.clock.advance(1);
    EXPECT_EQ(rig.supervisor.silentMs(), PortSupervisor::kSilentMs);
    rig.supervisor.frameReceived();
    EXPECT_FALSE(rig.supervisor.silentMs());
    // The count restarts at the frame. Measured from the opening it would be 7,000 plus kSilentMs.
    rig.clock.advance(7'000);
    EXPECT_EQ(rig.supervisor.silentMs(), 7'000);
    // A closed port is not "silent": it says why it is closed instead.
    rig.answers = {OpenOutcome::Absent};
    rig.supervisor.lost();
    EXPECT_FALSE(rig.supervisor.silentMs());
}

// ---------------------------------------------------------------- lock files

// A child process that does `body` (holding something) until the test ends it.
class Child {
public:
    // Returns only after the child has run body and written one byte, so whatever body opened or
    // locked is in place by then. If the child exits early, the pipe closes without a byte, the
    // read returns 0 and ok() stays false. For that end of file to arrive, the parent has to close
    // its own write end before reading.
    explicit Child(const std::function<void()>& body, bool unprivileged = false) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            if (unprivileged && (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivileged) != 0 ||
                                 ::setuid(kUnprivileged) != 0))
                ::_exit(3);
            body();
            [[maybe_unused]] const auto n = ::write(ready[1], "r", 1);
            // Keeps the process alive, and with it every descriptor body left open, until end()
            // kills it. The loop is there because pause returns after a handled signal.
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char c = 0;
        ok_ = ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
    }
    ~Child() { end(); }
    void end() {
        // The guard matters: kill with -1 would signal every process this user may signal. Waiting
        // afterwards reaps the child, so on return its descriptors and locks are gone.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        // Makes a second call harmless; a test may call end() and the destructor calls it again.
        pid_ = -1;
    }
    bool ok() const { return ok_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool ok_ = false;
};

// A process id that belonged to a process which has ended.
pid_t deadPid() {
    // The child must be waited for: until then it stays as a zombie and its id still counts as
    // existing. Later the system may give the id to a new process, so callers take it just before
    // use.
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// A lock file as Qt writes it: process id, program and host name, one per line, such as "4242",
// "clocktest", "vm".
std::string qtLock(pid_t pid, const std::string& app) { return std::to_string(pid) + "\n" + app + "\nvm\n"; }

TEST(PortLock, TheLockFileIsTheDevicesOwnInTheFirstUsableDirectory) {
    EXPECT_EQ(lockFileName("/dev/ttyUSB0"), "LCK..ttyUSB0");
    // The leading /dev/ is dropped and the remaining slashes become underscores. A path outside
    // /dev keeps all its parts, so its first slash shows up as an underscore too.
    EXPECT_EQ(lockFileName("/dev/pts/3"), "LCK..pts_3");
    EXPECT_EQ(lockFileName("/home/t/COM3"), "LCK.._home_t_COM3");
    TempDir a, b;
    // A directory the program cannot read is passed over; one that holds the file wins.
    const fs::path missing = a.path / "missing";
    EXPECT_EQ(lockFilePath("/dev/ttyUSB0", {missing, a.path, b.path}), a.path / "LCK..ttyUSB0");
    writeFile(b.path / "LCK..ttyUSB0", "1\n");
    EXPECT_EQ(lockFilePath("/dev/ttyUSB0", {missing, b.path, a.path}), b.path / "LCK..ttyUSB0");
}

TEST(PortLock, LocksOfEndedProgramsAreRemovedAndLiveOnesNamed) {
    struct Case {
        const char* name;
        // Called in the test process after the holder has started, because some contents need the
        // holder's id.
        std::function<std::string(pid_t holder)> content;  // given a live child's pid
        bool childHoldsTheFlock;
        LockState::Kind kind;
    };
    const std::string self = std::to_string(::getpid());
    const Case cases[] = {
        {"a killed instance's lock", [](pid_t) { return qtLock(deadPid(), "clocktest"); }, false,
         LockState::Kind::Stale},
        // The id came back to this very process (a restarted service or container).
        {"this process's own id, no flock", [](pid_t) { return qtLock(::getpid(), "ports_test"); }, false,
         LockState::Kind::Stale},
        {"killed while writing it", [](pid_t) { return std::string(); }, false, LockState::Kind::Stale},
        // A Qt lock whose id now belongs to an unrelated process: Qt holds the flock while locked.
        {"a reused id without the flock", [](pid_t holder) { return qtLock(holder, "clocktest"); }, false,
         LockState::Kind::Stale},
        {"a live Qt holder", [](pid_t holder) { return qtLock(holder, "minicom"); }, true, LockState::Kind::Held},
        // UUCP style (minicom, cu): only the id, no flock; a live process is believed.
        {"a live UUCP holder", [](pid_t holder) { return "     " + std::to_string(holder) + "\n"; }, false,
         LockState::Kind::Held},
        {"a dead UUCP holder", [](pid_t) { return "     " + std::to_string(deadPid()) + "\n"; }, false,
         LockState::Kind::Stale},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir.path / "LCK..ttyUSB7";
        // The holder starts before the file is filled, as its id goes into the content. Its flock
        // survives the later writeFile, which truncates the same file and does not replace it.
        Child holder([&] {
            if (!c.childHoldsTheFlock) return;
            // The descriptor is left open on purpose: the flock lasts until the child is killed.
            const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0644);
            ::flock(fd, LOCK_EX);
        });
        ASSERT_TRUE(holder.ok());
        writeFile(file, c.content(holder.pid()));
        const LockState state = checkPortLock("/dev/ttyUSB7", {dir.path});
        EXPECT_EQ(state.kind, c.kind);
        // checkPortLock deletes a stale file itself, so the file outlives the call only when the
        // lock is held.
        EXPECT_EQ(fs::exists(file), c.kind == LockState::Kind::Held);
        if (c.kind == LockState::Kind::Held) {
            ASSERT_TRUE(state.holder);
            EXPECT_EQ(state.holder->pid, holder.pid());
            EXPECT_EQ(state.holder->program, "ports_test");  // the forked child's command name
            EXPECT_EQ(lockText(state), describeProcess(*state.holder) + "正在使用它（锁文件 " + file.string() + "）");
        } else {
            EXPECT_TRUE(state.removed);
            // A stale lock that could be removed is no concern of the user, so its text is empty.
            EXPECT_EQ(lockText(state), "");
        }
    }
    TempDir empty;
    EXPECT_EQ(checkPortLock("/dev/ttyUSB7", {empty.path}).kind, LockState::Kind::Free);
}

TEST(PortLock, AStaleLockOfAnotherUserThatCannotBeRemovedIsNamedWithWhatToDo) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play the other user";
    // /run/lock is sticky and world-writable: a user may not remove root's files there.
    TempDir dir;
    fs::permissions(dir.path, fs::perms::all | fs::perms::sticky_bit);
    const fs::path file = dir.path / "LCK..ttyUSB7";
    writeFile(file, qtLock(deadPid(), "clocktest"));
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivileged) != 0 || ::setuid(kUnprivileged) != 0) ::_exit(3);
        const LockState s = checkPortLock("/dev/ttyUSB7", {dir.path});
        // A failed expectation inside the child would not reach the test process, so the child
        // sends the kind and the text through the pipe as one string, separated by a bar.
        const std::string report = std::to_string(static_cast<int>(s.kind)) + "|" + lockText(s);
        [[maybe_unused]] const auto n = ::write(pipeFds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string report;
    char buffer[1024];
    // Reads until end of file, which comes when the child has exited and the parent's own write
    // end is closed. Reading before waiting means the child cannot block on a full pipe while the
    // parent waits for it.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(report, std::to_string(static_cast<int>(LockState::Kind::Stale)) + "|" + file.string() +
                          "（属于用户 root），本程序无法删除它（没有权限），请执行 sudo rm " + file.string());
    EXPECT_TRUE(fs::exists(file));
}

TEST(PortLock, AProcessOfAnotherUserHoldingTheDeviceIsNamed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to see another user's open files";
    // A pseudo-terminal serves as the device, so no hardware is needed. O_NOCTTY keeps it from
    // becoming the controlling terminal of the test.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    // Opens the terminal to everyone, since the child below gives up root before it opens it.
    ASSERT_EQ(::chmod(slave.c_str(), 0666), 0);
    // Only this child opens the slave side. The test process holds just the master, so one user of
    // the device is expected below.
    Child holder([&] { ::open(slave.c_str(), O_RDONLY | O_NOCTTY); }, true);
    ASSERT_TRUE(holder.ok());
    const auto using_ = processesUsing(slave);
    ASSERT_EQ(using_.size(), 1u);
    EXPECT_EQ(using_[0].pid, holder.pid());
    EXPECT_EQ(using_[0].user, "nobody");
    EXPECT_EQ(using_[0].program, "ports_test");
    EXPECT_EQ(describeProcess(using_[0]), "用户 nobody 的程序 ports_test（进程 " + std::to_string(holder.pid()) + "）");
    holder.end();
    // end() has already reaped the child, so its descriptor is closed and no wait is needed before
    // looking again.
    EXPECT_TRUE(processesUsing(slave).empty());
    ::close(master);
}

}  // namespace
