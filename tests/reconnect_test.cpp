// SPDX-License-Identifier: GPL-3.0-or-later
// Finding and keeping the port with the real window: the unit going away and coming back
// through the simulator on a pseudo-terminal, retries that cost no CPU, a silent port, a
// device bound to a COM item with one click, and the locks a killed instance or another
// user's program leave on the port.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QListWidget>
#include <QPushButton>
#include <QComboBox>
#include <QSerialPort>
#include <QTimer>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/acquisition/device_watch.h"
#include "core/acquisition/port_lock.h"
#include "shell/app/side_panel.h"
#include "support/app_rig.h"
#include "support/pty_pair.h"

using namespace clocktest;
using clocktest::testing::AppRig;
using clocktest::testing::PtyPair;
using clocktest::testing::RealTimeAppRig;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr uid_t kUnprivileged = 65534;  // "nobody"

template <typename Pred>
bool waitFor(Pred done, int ms = 5000) {
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

void serveEventsFor(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::size_t lineCount(const QString& log) { return static_cast<std::size_t>(log.count(QStringLiteral("\r\n"))); }

QString statusOf(AppRig& rig) { return rig.app->sidePanel().statusLine()->text(); }

// A child program whose standard output the test reads line by line while the window
// goes on serving events; optionally run as the unprivileged user.
class Process {
public:
    explicit Process(std::vector<std::string> args, bool unprivileged = false) {
        int out[2], in[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            if (unprivileged && (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivileged) != 0 ||
                                 ::setuid(kUnprivileged) != 0))
                ::_exit(126);
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(in[0], STDIN_FILENO);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(in[0]);
        out_ = out[0];
        in_ = in[1];
        ::fcntl(out_, F_SETFL, O_NONBLOCK);
    }
    ~Process() {
        kill();
        if (out_ >= 0) ::close(out_);
        if (in_ >= 0) ::close(in_);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    // The next line of output, serving events while waiting; nullopt after `ms`.
    std::optional<std::string> line(int ms) {
        std::optional<std::string> got;
        waitFor(
            [&] {
                char buf[256];
                for (ssize_t n; (n = ::read(out_, buf, sizeof buf)) > 0;) pending_.append(buf, static_cast<std::size_t>(n));
                if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
                    got = pending_.substr(0, nl);
                    pending_.erase(0, nl + 1);
                }
                return got.has_value();
            },
            ms);
        return got;
    }
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
        return false;
    }
    int exitCode() const { return exitCode_; }
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    int exitCode_ = -1;
    std::string pending_;
};

std::map<std::string, std::uint64_t> readCounts(const fs::path& file) {
    std::map<std::string, std::uint64_t> values;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (const auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = std::stoull(line.substr(eq + 1));
    return values;
}

void link(const fs::path& com, const std::string& target) {
    std::error_code ec;
    fs::remove(com, ec);
    fs::create_symlink(target, com);
}

}  // namespace

// ---------------------------------------------------------------- the unit goes and comes back

TEST(Reconnect, ReadingsResumeWithoutAClickWhenTheUnitComesBackAndEveryFrameIsLogged) {
    RealTimeAppRig rig;  // the retries run on the real clock, as in the program
    const fs::path counts = rig.path() / "counts";
    Process sim({SIM_BINARY, "--link", (rig.path() / "COM3").string(), "--count-file", counts.string(), "--rate",
                 "50", "--restart-after", "2", "--down", "1", "--duration", "4.5", "--linger", "5", "--seed", "17"});
    const auto first = sim.line(10000);
    ASSERT_TRUE(first && first->starts_with("/dev/pts/"));
    rig.app->windowCreated();
    ASSERT_TRUE(rig.app->serial().isOpen()) << rig.app->serial().lastError().toStdString();
    const auto& assembler = rig.app->pipeline().assembler();
    ASSERT_TRUE(waitFor([&] { return assembler.framesFound() >= 20; }));

    // The unit goes away: its terminal closes and the COM3 link goes with it.
    ASSERT_TRUE(waitFor([&] { return !rig.app->serial().isOpen(); }, 5000));
    const std::uint64_t framesAtLoss = assembler.framesFound();
    EXPECT_TRUE(rig.app->sidePanel().statusLine()->text().contains("起断开，已 ")) << rig.app->sidePanel().statusLine()->text().toStdString();

    // A second later a new terminal is linked as COM3; nobody touches the window.
    const auto second = sim.line(5000);
    ASSERT_TRUE(second && second->starts_with("/dev/pts/"));
    const auto back = SteadyClock::now();
    ASSERT_TRUE(waitFor([&] { return assembler.framesFound() > framesAtLoss; }, 5000));
    const auto resumedMs = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - back).count();
    EXPECT_LT(resumedMs, 2000);
    std::cout << "readings resumed " << resumedMs << " ms after the unit came back, "
              << rig.app->portSupervisor().attempts() << " attempts to reopen\n";
    QCoreApplication::processEvents();
    EXPECT_TRUE(rig.app->sidePanel().statusLine()->text().contains("，已自动重新打开"))
        << rig.app->sidePanel().statusLine()->text().toStdString();

    ASSERT_TRUE(waitFor([&] { return !sim.running(); }, 20000));
    EXPECT_EQ(sim.exitCode(), 0);
    serveEventsFor(200);
    auto c = readCounts(counts);
    EXPECT_EQ(c["final"], 1u);
    EXPECT_EQ(c["restarts"], 1u);
    EXPECT_EQ(c["unread"], 0u);
    EXPECT_EQ(c["unsent"], 0u);
    EXPECT_EQ(c["damaged"], 0u);
    std::uint64_t sent = 0;
    for (int k = 1; k <= 5; ++k) {
        // Every intact frame of the run, before the gap and after it, has its log line.
        EXPECT_EQ(lineCount(rig.log(k)), c["ch" + std::to_string(k)]) << "channel " << k;
        sent += c["ch" + std::to_string(k)];
    }
    EXPECT_EQ(assembler.framesFound(), sent);
    EXPECT_GT(assembler.framesFound(), framesAtLoss + 20);
}

TEST(Reconnect, AHalfFrameFromBeforeTheGapIsNotFinishedByTheReturningUnit) {
    AppRig rig;
    auto pty = std::make_unique<PtyPair>();
    ASSERT_TRUE(pty->ok());
    const fs::path com3 = rig.path() / "COM3";
    link(com3, pty->slavePath());
    rig.app->windowCreated();
    ASSERT_TRUE(pty->write({0xDB, 0xA9, 0x01}));
    ASSERT_TRUE(waitFor([&] { return rig.app->pipeline().assembler().pendingBytes() == 3; }));
    pty.reset();
    ASSERT_TRUE(waitFor([&] { return !rig.app->serial().isOpen(); }));

    pty = std::make_unique<PtyPair>();
    ASSERT_TRUE(pty->ok());
    link(com3, pty->slavePath());
    rig.clock.advance(PortSupervisor::kAbsentRetryMs);
    ASSERT_TRUE(rig.app->serial().isOpen()) << statusOf(rig).toStdString();
    // The rest of the old frame, then a whole one.
    ASSERT_TRUE(pty->write({0x01, 0x00, 0x64, 0xDB, 0xA9, 0x02, 0x01, 0x00, 0x64}));
    ASSERT_TRUE(rig.serveUntil([&] { return rig.value(2) == "+0.5"; }));
    EXPECT_TRUE(rig.value(1).isEmpty());
    rig.clock.advance(SidePanel::kStatusMs);
    EXPECT_TRUE(statusOf(rig).contains(QStringLiteral("10:04:33 起断开 "))) << statusOf(rig).toStdString();
}

TEST(Reconnect, RetryingAnAbsentOrARefusingPortCostsNextToNoCpu) {
    struct Case {
        const char* name;
        std::string target;
        std::uint64_t minAttempts;  // in the 3 s watched: it does keep trying
    };
    const Case cases[] = {
        {"absent: the adapter is unplugged", "/dev/serial/by-id/usb-none-if00-port0", 5},
        {"refusing: not a serial port at all", "/dev/null", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RealTimeAppRig rig;
        link(rig.path() / "COM3", c.target);
        rig.app->windowCreated();
        ASSERT_FALSE(rig.app->serial().isOpen());
        serveEventsFor(200);  // past the start-up work
        const std::uint64_t attemptsBefore = rig.app->portSupervisor().attempts();
        // An event loop that sleeps when there is nothing to do, as the program's does.
        const double before = cpuSeconds();
        QEventLoop idle;
        QTimer::singleShot(3000, &idle, &QEventLoop::quit);
        idle.exec();
        const double used = cpuSeconds() - before;
        const std::uint64_t attempts = rig.app->portSupervisor().attempts() - attemptsBefore;
        std::cout << c.name << ": " << attempts << " attempts, " << used * 1000 << " ms CPU in 3 s\n";
        EXPECT_GE(attempts, c.minAttempts);
        EXPECT_LT(used, 0.15);
    }
}

// ---------------------------------------------------------------- a silent port

TEST(SilentPort, AnOpenPortWithoutFramesSaysSoAndNamesTheDevicesFound) {
    AppRig rig;
    rig.devices = {{.path = "/dev/ttyUSB0",
                    .byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K7Q2-if00-port0",
                    .vendorId = "0403",
                    .productId = "6001",
                    .manufacturer = "FTDI"}};
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    link(rig.path() / "COM3", pty.slavePath());
    rig.app->windowCreated();
    ASSERT_TRUE(rig.app->serial().isOpen());
    const QString silent = QStringLiteral("：已打开，但 6 s 没有收到数据 — 请检查测试仪是否开机、连线和所选串口。"
                                          "检测到的串口：ttyUSB0（0403:6001 FTDI）");
    rig.clock.advance(4000);
    EXPECT_FALSE(statusOf(rig).contains(QStringLiteral("没有收到数据"))) << statusOf(rig).toStdString();
    rig.clock.advance(2000);
    EXPECT_TRUE(statusOf(rig).contains(silent)) << statusOf(rig).toStdString();

    ASSERT_TRUE(pty.write({0xDB, 0xA9, 0x01, 0x01, 0x00, 0x64}));
    ASSERT_TRUE(rig.serveUntil([&] { return rig.value(1) == "+0.5"; }));
    rig.clock.advance(SidePanel::kStatusMs);
    EXPECT_FALSE(statusOf(rig).contains(QStringLiteral("没有收到数据"))) << statusOf(rig).toStdString();
}

// ---------------------------------------------------------------- one click

TEST(DeviceList, OneClickBindsTheSelectedDeviceToTheCurrentItemByItsStableName) {
    AppRig rig;
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    // The adapter's stable name, as udev makes it, leading to the pseudo-terminal.
    const fs::path byId = rig.path() / "by-id" / "usb-FTDI_FT232R_USB_UART_A10K7Q2-if00-port0";
    fs::create_directories(byId.parent_path());
    fs::create_symlink(pty.slavePath(), byId);
    const fs::path com3 = rig.path() / "COM3";
    link(com3, "/dev/ttyUSB9");  // an old binding to an adapter long gone
    rig.app->windowCreated();
    ASSERT_FALSE(rig.app->serial().isOpen());

    QListWidget* list = rig.app->sidePanel().deviceList();
    QPushButton* bind = rig.app->sidePanel().bindButton();
    EXPECT_EQ(list->count(), 1);  // the line saying none was found
    EXPECT_FALSE(bind->isEnabled());
    rig.devices = {{.path = pty.slavePath(),
                    .byId = byId.string(),
                    .vendorId = "0403",
                    .productId = "6001",
                    .manufacturer = "FTDI",
                    .product = "FT232R USB UART",
                    .serialNumber = "A10K7Q2"}};
    rig.clock.advance(DeviceWatch::kPollMs);
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text().toStdString(), deviceLabel(rig.devices[0]));
    EXPECT_FALSE(bind->isEnabled());
    list->item(0)->setSelected(true);
    ASSERT_TRUE(bind->isEnabled());
    EXPECT_EQ(bind->text(), QStringLiteral("绑定到 COM3\n并打开"));

    bind->click();
    EXPECT_EQ(fs::read_symlink(com3), byId);
    ASSERT_TRUE(rig.app->serial().isOpen()) << statusOf(rig).toStdString();
    EXPECT_EQ(rig.window->portList()->itemData(2, Qt::ToolTipRole).toString().toStdString(), com3.string());
    ASSERT_TRUE(pty.write({0xDB, 0xA9, 0x04, 0x01, 0x00, 0x64}));
    ASSERT_TRUE(rig.serveUntil([&] { return rig.value(4) == "+0.5"; }));

    // The selection survives a refresh of the list that adds a device above it.
    rig.devices.insert(rig.devices.begin(), SerialDevice{.path = "/dev/ttyACM0"});
    rig.clock.advance(DeviceWatch::kPollMs);
    ASSERT_EQ(list->count(), 2);
    ASSERT_NE(rig.app->sidePanel().selectedDevice(), nullptr);
    EXPECT_EQ(rig.app->sidePanel().selectedDevice()->byId, byId.string());

    // A COM5 that is the user's own file is not replaced; the user is told why.
    std::ofstream(rig.path() / "COM5") << "notes";
    emit rig.window->portList()->activated(4);
    EXPECT_EQ(bind->text(), QStringLiteral("绑定到 COM5\n并打开"));
    bind->click();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(rig.path() / "COM5")));
    ASSERT_EQ(rig.messages.size(), 1);
    EXPECT_TRUE(rig.messages[0].startsWith(QStringLiteral("工作目录中的 COM5 不是链接，没有改动它"))) << rig.messages[0].toStdString();
}

// ---------------------------------------------------------------- locks on the port

TEST(PortLocks, ALockLeftByAKilledInstanceDoesNotKeepThePortShut) {
    AppRig rig;
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    link(rig.path() / "COM3", pty.slavePath());
    const fs::path lockFile = lockFilePath(pty.slavePath(), lockDirectories());
    ASSERT_FALSE(lockFile.empty());

    // A Qt program holding the port is killed: its lock file stays behind.
    {
        Process holder({PORT_HOLDER_BINARY, pty.slavePath()});
        ASSERT_EQ(holder.line(10000), "held");
        holder.kill();
    }
    ASSERT_TRUE(fs::exists(lockFile));
    rig.app->windowCreated();
    EXPECT_TRUE(rig.app->serial().isOpen()) << statusOf(rig).toStdString();

    // The killed instance had the process id this one has now (a restarted service, a
    // container): Qt alone takes that lock for a live one and refuses the port for good.
    emit rig.window->portList()->activated(0);  // COM1, so COM3 is closed and unlocked
    std::ofstream(lockFile) << ::getpid() << "\n" << QCoreApplication::applicationName().toStdString() << "\n"
                            << QSysInfo::machineHostName().toStdString() << "\n";
    {
        QSerialPort plain(QString::fromStdString(pty.slavePath()));
        EXPECT_FALSE(plain.open(QIODevice::ReadOnly));
    }
    emit rig.window->portList()->activated(2);
    EXPECT_TRUE(rig.app->serial().isOpen()) << statusOf(rig).toStdString();
}

TEST(PortLocks, APortHeldByAnotherUsersProgramNamesTheProgramAndTheUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a program as another user";
    AppRig rig;
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0666), 0);
    link(rig.path() / "COM3", pty.slavePath());
    auto holder = std::make_unique<Process>(std::vector<std::string>{PORT_HOLDER_BINARY, pty.slavePath()}, true);
    ASSERT_EQ(holder->line(10000), "held");

    rig.app->windowCreated();
    EXPECT_FALSE(rig.app->serial().isOpen());
    const QString expected =
        QString::fromStdString("：未打开 — 设备已被另一个程序锁定：用户 nobody 的程序 port_holder（进程 " +
                               std::to_string(holder->pid()) + "）正在使用它（锁文件 " +
                               lockFilePath(pty.slavePath(), lockDirectories()).string() + "）");
    EXPECT_TRUE(statusOf(rig).contains(expected)) << statusOf(rig).toStdString();

    // Once the other program ends, the port opens by itself.
    holder.reset();
    rig.clock.advance(PortSupervisor::kFailedRetryMs);
    EXPECT_TRUE(rig.app->serial().isOpen()) << statusOf(rig).toStdString();
}
