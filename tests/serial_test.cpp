// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "support/app_rig.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"
#include "shell/acquisition/acquisition_chain.h"
#include "support/virtual_clock.h"

using namespace clocktest;
using clocktest::testing::AppRig;
using clocktest::testing::PtyPair;
using clocktest::testing::VirtualClock;

namespace {

std::vector<unsigned char> frameBytes(int channel, int sign, int count) {
    return {0xDB, 0xA9, static_cast<unsigned char>(channel), static_cast<unsigned char>(sign),
            static_cast<unsigned char>(count >> 8), static_cast<unsigned char>(count & 0xFF)};
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct SerialRig : AppRig {
    void link(const PtyPair& pty, int n = 3) {
        const auto name = path() / ("COM" + std::to_string(n));
        std::filesystem::remove(name);
        std::filesystem::create_symlink(pty.slavePath(), name);
    }
};

}  // namespace

TEST(SerialLink, FramesOnThePortReachThePanels) {
    SerialRig rig;
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    rig.link(pty);
    rig.app->windowCreated();
    ASSERT_TRUE(rig.app->serial().isOpen()) << rig.app->serial().lastError().toStdString();

    std::vector<unsigned char> stream;
    for (int k = 1; k <= 5; ++k) {
        const auto f = frameBytes(k, k % 2, 100 * k);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    // A frame for channel 2 that lost its count's high byte, then a good one for channel 3.
    const std::vector<unsigned char> damaged{0xDB, 0xA9, 0x02, 0x01, 0x64};
    stream.insert(stream.end(), damaged.begin(), damaged.end());
    const auto good = frameBytes(3, 1, 16384);
    stream.insert(stream.end(), good.begin(), good.end());
    ASSERT_TRUE(pty.write(stream));

    ASSERT_TRUE(rig.serveUntil([&] { return rig.value(3) == "+86.4"; })) << rig.value(3).toStdString();
    EXPECT_EQ(rig.value(1), "+0.5");
    EXPECT_EQ(rig.value(4), "-2.1");
    EXPECT_EQ(rig.value(5), "+2.6");
    // The damaged frame would read with the next frame's DB as its low byte (0x64DB
    // counts, +136.1): it is dropped instead, and channel 2 keeps its last true value.
    // The frame after it still arrives whole.
    EXPECT_EQ(rig.value(2), "-1.0");
    EXPECT_EQ(rig.log(2), " 10:4:33...-1.0 S !!!\r\n");
    EXPECT_EQ(rig.app->pipeline().assembler().framesDropped(), 1u);
    EXPECT_EQ(rig.ch(3).verdictLabel->text(), "FAIL");
    EXPECT_EQ(rig.log(3), " 10:4:33...+1.5 S !!!\r\n 10:4:33..+86.4 S ×\r\n");
}

TEST(SerialLink, ItemTooltipsNameTheDevicesAndChoosingReopens) {
    SerialRig rig;
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    rig.link(pty, 5);
    rig.app->windowCreated();
    QComboBox* list = rig.window->portList();
    EXPECT_EQ(list->itemData(0, Qt::ToolTipRole).toString(), "/dev/ttyS0");
    EXPECT_EQ(list->itemData(4, Qt::ToolTipRole).toString().toStdString(), (rig.path() / "COM5").string());
    EXPECT_FALSE(rig.app->serial().isOpen());  // no COM3 here

    emit list->activated(4);
    ASSERT_TRUE(rig.app->serial().isOpen());
    EXPECT_EQ(rig.app->serial().portNumber(), 5);
    ASSERT_TRUE(pty.write(frameBytes(4, 1, 100)));
    ASSERT_TRUE(rig.serveUntil([&] { return rig.value(4) == "+0.5"; }));

    emit list->activated(0);  // COM1 -> /dev/ttyS0, which this machine may not have
    EXPECT_EQ(rig.app->serial().portNumber(), 1);
}

TEST(SerialLink, HalfAFrameFromTheOldPortIsNotFinishedByTheNewOne) {
    SerialRig rig;
    PtyPair first, second;
    ASSERT_TRUE(first.ok() && second.ok());
    rig.link(first, 3);
    rig.link(second, 4);
    rig.app->windowCreated();
    ASSERT_TRUE(first.write({0xDB, 0xA9, 0x01}));
    // Served with the virtual clock standing still: a loaded machine could otherwise let
    // more than a quiet interval pass, and the half frame would be dropped before the
    // port changes.
    QDeadlineTimer deadline(5000);
    while (rig.app->pipeline().assembler().pendingBytes() != 3 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(rig.app->pipeline().assembler().pendingBytes(), 3u);
    emit rig.window->portList()->activated(3);
    ASSERT_TRUE(second.write({0x01, 0x00, 0x64}));
    auto f = frameBytes(2, 1, 100);
    ASSERT_TRUE(second.write(f));
    ASSERT_TRUE(rig.serveUntil([&] { return rig.value(2) == "+0.5"; }));
    EXPECT_TRUE(rig.value(1).isEmpty());
}

TEST(SerialLink, VanishedPortNeitherSpinsNorStopsAndComesBackWhenChosen) {
    SerialRig rig;
    auto pty = std::make_unique<PtyPair>();
    ASSERT_TRUE(pty->ok());
    rig.link(*pty);
    rig.app->windowCreated();
    ASSERT_TRUE(pty->write(frameBytes(1, 1, 100)));
    ASSERT_TRUE(rig.serveUntil([&] { return rig.value(1) == "+0.5"; }));

    pty->close();  // the adapter is pulled out
    ASSERT_TRUE(rig.serveUntil([&] { return !rig.app->serial().isOpen(); }));
    EXPECT_FALSE(rig.app->serial().lastError().isEmpty());

    // A second of serving events with the device gone costs next to no CPU.
    const double before = cpuSeconds();
    QEventLoop idle;
    QTimer::singleShot(1000, &idle, &QEventLoop::quit);
    idle.exec();
    EXPECT_LT(cpuSeconds() - before, 0.3);

    // The device is back under the same name: choosing the item again reopens it.
    pty = std::make_unique<PtyPair>();
    ASSERT_TRUE(pty->ok());
    rig.link(*pty);
    emit rig.window->portList()->activated(2);
    ASSERT_TRUE(rig.app->serial().isOpen()) << rig.app->serial().lastError().toStdString();
    ASSERT_TRUE(pty->write(frameBytes(1, 0, 200)));
    ASSERT_TRUE(rig.serveUntil([&] { return rig.value(1) == "-1.0"; }));
}

// The adapter is pulled while frames stream. Everything the device delivered before it
// went is judged at the moment of loss: the last complete frame is logged at once (no
// later bytes can contradict it, and a port reopened within the quiet interval must not
// stand in for them), and a frame cut off by the loss is counted as cut, never silently
// held or gone. The device ends, as the simulator does, once the program has taken every
// byte from the terminal; the virtual clock stands still, so no quiet interval passes.
TEST(SerialLink, WhatThePortDeliveredBeforeItFailedIsJudgedAtOnce) {
    struct Case {
        int frames;
        int tailBytes;  // bytes of one more frame that was on the wire when the port went
    };
    for (const Case c : {Case{300, 0}, Case{300, 4}, Case{1200, 2}}) {
        SCOPED_TRACE(::testing::Message() << c.frames << " frames, then " << c.tailBytes << " bytes");
        SerialRig rig;
        auto pty = std::make_unique<PtyPair>();
        ASSERT_TRUE(pty->ok());
        rig.link(*pty);
        rig.app->windowCreated();
        ASSERT_TRUE(rig.app->serial().isOpen());

        std::vector<unsigned char> stream;
        for (int i = 0; i < c.frames; ++i) {
            const auto f = frameBytes(i % 5 + 1, 1, 100);
            stream.insert(stream.end(), f.begin(), f.end());
        }
        const auto tail = frameBytes(1, 1, 200);
        stream.insert(stream.end(), tail.begin(), tail.begin() + c.tailBytes);
        // From another thread: the terminal holds only a few KiB until the program reads.
        std::atomic<bool> taken{false};
        std::thread writer([&] {
            pty->write(stream);
            const int slave = ::open(pty->slavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
            for (int emptyChecks = 0; slave >= 0 && emptyChecks < 5;) {
                int queued = 0;
                ::ioctl(slave, FIONREAD, &queued);
                emptyChecks = queued == 0 ? emptyChecks + 1 : 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (slave >= 0) ::close(slave);
            taken = true;
            pty->close();
        });
        QDeadlineTimer deadline(20000);
        while ((rig.app->serial().isOpen() || !taken) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        writer.join();
        ASSERT_FALSE(rig.app->serial().isOpen());

        int lines = 0;
        for (int k = 1; k <= 5; ++k) lines += static_cast<int>(rig.log(k).count(QStringLiteral("\r\n")));
        EXPECT_EQ(lines, c.frames);
        EXPECT_EQ(rig.app->pipeline().assembler().framesFound(), static_cast<std::uint64_t>(c.frames));
        EXPECT_EQ(rig.app->pipeline().assembler().framesDropped(), c.tailBytes >= 2 ? 1u : 0u);
        EXPECT_EQ(rig.app->pipeline().assembler().bytesDropped(), static_cast<std::uint64_t>(c.tailBytes));
        EXPECT_EQ(rig.app->pipeline().assembler().pendingBytes(), 0u);
    }
}

// The chain's listeners hear a reading in a fixed order: the record before any listener
// the caller adds, even one added before the record was opened, so what a later listener
// shows or prints of a reading is already in the record.
TEST(AcquisitionChainOrder, ACallersListenerFindsEachReadingAlreadyInTheRecord) {
    clocktest::testing::TempDir dir("clocktest-chain");
    clocktest::testing::VirtualClock clock;
    clocktest::testing::SteppingWallClock wall;
    struct NoView final : ChannelView {
        void setValueText(const std::string&) override {}
        void setIndicatorColour(ColourValue) override {}
        void setVerdict(ColourValue, std::string_view) override {}
        void appendLogLine(const std::string&) override {}
    };
    PerChannel<NoView> views;
    PerChannel<ChannelView*> pointers;
    for (int k = kFirstChannel; k <= kLastChannel; ++k) pointers[k] = &views[k];
    AcquisitionChain chain(clock, wall, [&clock] { return clock.now(); }, dir.path(), pointers);
    chain.pipeline().setMode(MeasureMode::SecondsPerDay);

    struct SeqWatch final : ReadingListener {
        AcquisitionChain& chain;
        std::vector<std::int64_t> seqs;  // the record's last reading when each one came
        explicit SeqWatch(AcquisitionChain& c) : chain(c) {}
        void readingJudged(const JudgedReading&) override { seqs.push_back(chain.record()->lastSeq()); }
    } watch(chain);
    chain.addListener(watch);  // before the record exists
    chain.openRecord(AcquisitionChain::RecordWriting::OnThisThread);
    ASSERT_NE(chain.record(), nullptr);

    for (int k = 1; k <= 3; ++k) {
        const auto bytes = frameBytes(k, 1, 100);
        chain.pipeline().feed(bytes.data(), bytes.size());
        clock.advance(FrameAssembler::kQuietMs);
    }
    EXPECT_EQ(watch.seqs, (std::vector<std::int64_t>{1, 2, 3}));
    chain.removeListener(watch);
    chain.endRecord();
}

// The link on its own, its reads paced by a virtual timer, reading a pseudo-terminal.
// `queued` looks at the terminal from a second descriptor: how many bytes wait in the
// kernel, not yet read by the link.
struct PacedLink {
    VirtualClock clock;
    QTemporaryDir dir;
    PtyPair pty;
    SerialLink link{dir.path().toStdString(), &clock.createTimer("pace")};
    QByteArray got;
    int probe = -1;

    PacedLink() {
        QObject::connect(&link, &SerialLink::bytesReceived, &link, [this](const QByteArray& b) { got += b; });
        link.setDevice(pty.slavePath());
    }
    ~PacedLink() {
        if (probe >= 0) ::close(probe);
    }
    bool open() {
        if (!pty.ok() || link.open() != OpenOutcome::Opened) return false;
        probe = ::open(pty.slavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        return probe >= 0;
    }
    int queued() const {
        int n = 0;
        ::ioctl(probe, FIONREAD, &n);
        return n;
    }
    // Serves events, the virtual clock standing still, until done() or 5 s.
    template <typename Pred>
    bool serveUntil(Pred done) {
        QDeadlineTimer deadline(5000);
        while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }
    // Serves events for ms of real time, whatever happens.
    void serveFor(int ms) {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    bool write(const std::vector<unsigned char>& bytes) { return pty.write(bytes); }
};

QByteArray bytesOf(std::initializer_list<std::vector<unsigned char>> parts) {
    QByteArray all;
    for (const auto& p : parts) all.append(reinterpret_cast<const char*>(p.data()), static_cast<qsizetype>(p.size()));
    return all;
}

// QSerialPort woken for bytes that another read took earlier in the same pass of the
// event loop reads none (EAGAIN) and reports a resource error. The device is fine: the
// port stays open and nothing that comes after is lost. (Taken for a vanished device, the
// port was closed and reopened, and the frames that came meanwhile were gone.) The wake is
// delivered here by hand, as the event loop delivers it when the bytes were ready at its
// poll and gone by its turn.
TEST(SerialLink, AWakeForBytesAlreadyReadLeavesThePortOpen) {
    for (const bool batching : {false, true}) {
        SCOPED_TRACE(batching ? "while the line is read in batches" : "a wake a chunk");
        PacedLink p;
        ASSERT_TRUE(p.open()) << p.link.lastError().toStdString();
        int lost = 0;
        QObject::connect(&p.link, &SerialLink::lost, &p.link, [&lost] { ++lost; });
        const auto a = frameBytes(1, 1, 100), b = frameBytes(2, 0, 200);
        ASSERT_TRUE(p.write(a));
        ASSERT_TRUE(p.serveUntil([&] { return p.got.size() == 6; }));
        if (!batching) p.clock.advance(SerialLink::kPaceMs * SerialLink::kIdleReads);
        ASSERT_EQ(p.link.batching(), batching);

        // The read notifier is QSerialPort's own; its wake finds nothing to read.
        QSocketNotifier* notifier = nullptr;
        for (QSocketNotifier* n : p.link.findChildren<QSocketNotifier*>())
            if (n->type() == QSocketNotifier::Read) notifier = n;
        ASSERT_NE(notifier, nullptr);
        const bool wasEnabled = notifier->isEnabled();
        notifier->setEnabled(true);
        QEvent wake(QEvent::SockAct);
        QCoreApplication::sendEvent(notifier, &wake);
        if (!wasEnabled) notifier->setEnabled(false);

        EXPECT_TRUE(p.link.isOpen()) << "closed as if the device had gone";
        EXPECT_EQ(lost, 0);
        ASSERT_TRUE(p.write(b));
        p.clock.advance(SerialLink::kPaceMs);
        ASSERT_TRUE(p.serveUntil([&] { return p.got.size() == 12; })) << "what came after the wake was not read";
        EXPECT_EQ(p.got, bytesOf({a, b}));
    }
}

// A line that has been quiet wakes the link for its first byte; from then on the kernel
// keeps the bytes until the pace reads them (a pass takes many frames), until the line
// falls quiet again. No byte is lost or reordered on the way.
TEST(SerialLink, BusyLineIsReadAtThePaceAndAQuietOneAsItComes) {
    PacedLink p;
    ASSERT_TRUE(p.open()) << p.link.lastError().toStdString();
    EXPECT_FALSE(p.link.batching());

    const auto a = frameBytes(1, 1, 100), b = frameBytes(2, 0, 200), c = frameBytes(3, 1, 300);
    ASSERT_TRUE(p.write(a));
    ASSERT_TRUE(p.serveUntil([&] { return p.got.size() == 6; })) << "a lone frame waits for the pace";
    EXPECT_TRUE(p.link.batching());

    // Two frames while the line is busy: in the kernel, and left there, however long the
    // event loop runs, until the pace comes round.
    ASSERT_TRUE(p.write(b) && p.write(c));
    ASSERT_TRUE(p.serveUntil([&] { return p.queued() == 12 || p.got.size() > 6; }));
    p.serveFor(50);
    EXPECT_EQ(p.got.size(), 6) << "woken for bytes the pace was to read";
    EXPECT_EQ(p.queued(), 12);
    p.clock.advance(SerialLink::kPaceMs);
    EXPECT_EQ(p.queued(), 0);
    EXPECT_EQ(p.got, bytesOf({a, b, c}));

    // Half a frame, fewer bytes than any batch: taken at once when asked (as the line's
    // quiet judgement asks before it calls a pause), not left in the kernel.
    const auto d = frameBytes(4, 1, 400);
    ASSERT_TRUE(p.write({d.begin(), d.begin() + 3}));
    ASSERT_TRUE(p.serveUntil([&] { return p.queued() == 3; }));
    p.link.readPending();
    EXPECT_EQ(p.queued(), 0);
    EXPECT_EQ(p.got, bytesOf({a, b, c, {d.begin(), d.begin() + 3}}));

    // Nothing for kIdleReads paces: the next byte wakes the link at once again, with the
    // virtual clock standing still.
    p.clock.advance(SerialLink::kPaceMs * SerialLink::kIdleReads);
    EXPECT_FALSE(p.link.batching());
    ASSERT_TRUE(p.write({d.begin() + 3, d.end()}));
    ASSERT_TRUE(p.serveUntil([&] { return p.got.size() == 24; })) << "a lone frame waits for the pace";
    EXPECT_EQ(p.got, bytesOf({a, b, c, d}));
}

// The line's pauses through the batched reads: half a frame, then a pause. One a
// millisecond short of the quiet interval joins the halves into one reading; one of the
// whole interval cuts the frame, and its second half is garbage. The virtual clock moves
// only when the test moves it, so only the test's pauses count.
TEST(SerialLink, PauseInsideAFrameIsJudgedByTheQuietIntervalAsBefore) {
    struct Case {
        std::int64_t pauseMs;
        bool oneReading;
    };
    for (const Case c : {Case{FrameAssembler::kQuietMs - 1, true}, Case{FrameAssembler::kQuietMs, false}}) {
        SCOPED_TRACE(::testing::Message() << "pause " << c.pauseMs << " ms");
        SerialRig rig;
        PtyPair pty;
        ASSERT_TRUE(pty.ok());
        rig.link(pty);
        rig.app->windowCreated();
        ASSERT_TRUE(rig.app->serial().isOpen());
        const auto& assembler = rig.app->pipeline().assembler();
        const auto serveUntil = [](auto done) {
            QDeadlineTimer deadline(5000);
            while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            return done();
        };

        // While the line is read on its pace (in real time here) the quiet timer is held
        // off; the pace ends after its empty reads, and only then is the pause the test's.
        const auto paceEnded = [&] { return !rig.app->serial().batching(); };
        const auto f = frameBytes(1, 1, 100);
        ASSERT_TRUE(pty.write({f.begin(), f.begin() + 3}));
        ASSERT_TRUE(serveUntil([&] { return assembler.pendingBytes() == 3; }));
        ASSERT_TRUE(serveUntil(paceEnded));
        rig.clock.advance(c.pauseMs);
        auto rest = std::vector<unsigned char>(f.begin() + 3, f.end());
        const auto next = frameBytes(2, 1, 100);
        rest.insert(rest.end(), next.begin(), next.end());
        ASSERT_TRUE(pty.write(rest));
        // Channel 2's frame is whole once the line has been quiet after it.
        ASSERT_TRUE(serveUntil([&] { return assembler.pendingBytes() == 6 || assembler.framesFound() > 0; }));
        ASSERT_TRUE(serveUntil(paceEnded));
        ASSERT_TRUE(serveUntil([&] {
            if (const auto deadline = assembler.deadlineMs()) rig.clock.advance(*deadline - rig.clock.now());
            return assembler.pendingBytes() == 0;
        }));
        EXPECT_EQ(rig.value(2), "+0.5");
        EXPECT_EQ(rig.value(1), c.oneReading ? "+0.5" : "");
        EXPECT_EQ(assembler.framesFound(), c.oneReading ? 2u : 1u);
        EXPECT_EQ(assembler.framesDropped(), c.oneReading ? 0u : 1u);
    }
}
