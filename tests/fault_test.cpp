// SPDX-License-Identifier: GPL-3.0-or-later
// Faults from outside while the real window runs: a noisy line from the simulated test
// unit, a limit box stuffed with text, a user typing into a log, a save button hammered,
// the mode switched under a full-speed stream. Each asserts what the user sees and that
// no reading is lost.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStringDecoder>
#include <QTextCursor>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "shell/acquisition/serial_link.h"
#include "support/app_rig.h"

extern char** environ;

using namespace clocktest;
using clocktest::testing::AppRig;
namespace fs = std::filesystem;

namespace {

// Noiseless clocks, one per channel, so every intact frame of a channel logs the same
// line: +1.0, -15.0, +30.0, -100.0 and +18.5 ppm.
const std::vector<std::string> kSteadyClocks{"--ch", "1=1",   "--ch", "2=-15", "--ch",
                                             "3=30", "--ch", "4=-100", "--ch", "5=18.5"};

// The line each of those clocks logs in each mode against the factory limits (20 PPM,
// 1.7 S/D, 52 S/M), worked out by hand: a count carries whole tenths of a ppm; S/D is
// 0.0864 s per ppm cut to a tenth, S/M 2.592 s per ppm cut to a second.
struct ModeLines {
    QString ppm, sd, sm;
};
const std::array<ModeLines, 5> kExpected{{
    {" 10:4:33...+1 PPM !!!\r\n", " 10:4:33...+0.0 S !!!\r\n", " 10:4:33...+2 S !!!\r\n"},
    {" 10:4:33...-15 PPM !!!\r\n", " 10:4:33...-1.2 S !!!\r\n", " 10:4:33...-38 S !!!\r\n"},
    {" 10:4:33..+30 PPM ×\r\n", " 10:4:33..+2.5 S ×\r\n", " 10:4:33..+77 S ×\r\n"},
    {" 10:4:33..-100 PPM ×\r\n", " 10:4:33..-8.6 S ×\r\n", " 10:4:33..-259 S ×\r\n"},
    {" 10:4:33...+18 PPM !!!\r\n", " 10:4:33...+1.5 S !!!\r\n", " 10:4:33...+47 S !!!\r\n"},
}};
const std::array<QString, 5> kSdValues{"+0.0", "-1.2", "+2.5", "-8.6", "+1.5"};

// Serves events until the condition holds or the time is up.
template <typename Pred>
bool waitFor(Pred done, int ms = 60000) {
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

void serveEventsFor(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A log's lines, each with its CR LF; text after the last line end is dropped.
QStringList logLines(const QString& log) {
    QStringList lines;
    qsizetype from = 0;
    qsizetype end = log.indexOf(QStringLiteral("\r\n"));
    while (end >= 0) {
        lines << log.mid(from, end + 2 - from);
        from = end + 2;
        end = log.indexOf(QStringLiteral("\r\n"), from);
    }
    return lines;
}

// The simulated test unit as a child process, its terminal linked as COM3 in `dir`.
class Simulator {
public:
    Simulator(const fs::path& dir, std::vector<std::string> options) : counts_(dir / "counts") {
        std::vector<std::string> args{SIM_BINARY, "--link", (dir / "COM3").string(), "--count-file", counts_.string(),
                                      "--linger", "20"};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (::posix_spawn(&pid_, SIM_BINARY, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The first line, the terminal's path, comes once the link and count file exist.
        std::string line;
        char c = 0;
        pollfd p{out[0], POLLIN, 0};
        while (pid_ > 0 && ::poll(&p, 1, 20000) == 1 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        ready_ = line.starts_with("/dev/");
    }
    ~Simulator() {
        if (running()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    bool ready() const { return ready_; }
    bool running() {
        if (pid_ <= 0 || exited_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
        exited_ = true;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }
    void stop() { ::kill(pid_, SIGTERM); }
    int exitCode() const { return exitCode_; }

    std::map<std::string, std::uint64_t> counts() const {
        std::map<std::string, std::uint64_t> values;
        std::ifstream in(counts_);
        std::string line;
        while (std::getline(in, line))
            if (const auto eq = line.find('='); eq != std::string::npos)
                values[line.substr(0, eq)] = std::stoull(line.substr(eq + 1));
        return values;
    }

private:
    fs::path counts_;
    pid_t pid_ = -1;
    bool ready_ = false;
    bool exited_ = false;
    int exitCode_ = -1;
};

// Starts the simulator, lets the window open COM3 as it does at start, and serves
// events, doing `meanwhile` every round, until the simulator has sent its frames and the
// program has read them all.
std::map<std::string, std::uint64_t> runStream(AppRig& rig, std::vector<std::string> options,
                                               const std::function<void()>& meanwhile = {}) {
    options.insert(options.end(), kSteadyClocks.begin(), kSteadyClocks.end());
    Simulator sim(rig.path(), options);
    EXPECT_TRUE(sim.ready());
    if (!sim.ready()) return {};
    rig.app->windowCreated();
    EXPECT_TRUE(rig.app->serial().isOpen()) << rig.app->serial().lastError().toStdString();
    // The virtual clock follows the real one, so the line's pauses show.
    rig.followRealTime();
    const bool exited = waitFor([&] {
        if (meanwhile) meanwhile();
        rig.followRealTime();
        return !sim.running();
    });
    EXPECT_TRUE(exited) << "the simulator is still sending after 60 s";
    EXPECT_EQ(sim.exitCode(), 0);
    // The last bytes may still wait in the event queue when the simulator is gone; then
    // the line is quiet, which confirms the last frame.
    serveEventsFor(100);
    rig.clock.advance(FrameAssembler::kQuietMs);
    auto counts = sim.counts();
    EXPECT_EQ(counts["final"], 1u);
    // Nothing was left in the terminal: the program read every byte that was sent.
    EXPECT_EQ(counts["unread"], 0u);
    return counts;
}

std::uint64_t intact(std::map<std::string, std::uint64_t>& counts, int k) { return counts["ch" + std::to_string(k)]; }

QString decodeGbk(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("<missing %1>").arg(path);
    QStringDecoder gbk("GBK");
    const QString text = gbk.decode(f.readAll());
    return gbk.hasError() ? QStringLiteral("<not GBK>") : text;
}

}  // namespace

// ---------------------------------------------------------------- a noisy line

// Garbage right behind a frame's sixth byte costs that frame (it cannot be told from the
// tail of a stretched one; the simulator counts such frames as trailed, not intact) and
// nothing else.
TEST(NoisyLine, GarbageAndUnknownChannelsCostNoReadingAndChangeNoValue) {
    AppRig rig;
    auto counts = runStream(rig, {"--rate", "max", "--frames", "4000", "--garbage", "0.3", "--unknown-channel", "0.2",
                                  "--seed", "31"});
    ASSERT_GT(counts["garbage"], 0u);
    ASSERT_GT(counts["unknown"], 0u);
    ASSERT_EQ(counts["damaged"], 0u);
    EXPECT_EQ(rig.app->pipeline().assembler().framesDropped(), counts["trailed"]);
    for (int k = 1; k <= 5; ++k) {
        const QStringList lines = logLines(rig.log(k));
        EXPECT_EQ(static_cast<std::uint64_t>(lines.size()), intact(counts, k)) << "channel " << k;
        EXPECT_EQ(lines.count(kExpected[k - 1].sd), lines.size()) << "channel " << k << " logged another value";
    }
    std::uint64_t frames = counts["unknown"];
    for (int k = 1; k <= 5; ++k) frames += intact(counts, k);
    // Garbage never forms a frame, and no frame is missed.
    EXPECT_EQ(rig.app->pipeline().assembler().framesFound(), frames);
}

TEST(NoisyLine, GarbageInThePausesCostsAFrameOnlyWhenReadTogetherWithIt) {
    AppRig rig;
    // At 20 frames a second the garbage comes 25 ms after a frame, when the line has been
    // quiet for longer than a USB adapter holds bytes. Only when the program was busy for
    // that long does it read the two together, and then it cannot tell the garbage from
    // the tail of a stretched frame: that frame is dropped, never misread.
    auto counts = runStream(rig, {"--rate", "20", "--frames", "100", "--garbage", "0.5", "--garbage-at", "pause",
                                  "--seed", "35"});
    ASSERT_GT(counts["garbage"], 0u);
    EXPECT_EQ(counts["trailed"], 0u);
    std::uint64_t lines = 0, intactFrames = 0;
    for (int k = 1; k <= 5; ++k) {
        const QStringList log = logLines(rig.log(k));
        EXPECT_EQ(log.count(kExpected[k - 1].sd), log.size()) << "channel " << k << " logged another value";
        lines += static_cast<std::uint64_t>(log.size());
        intactFrames += intact(counts, k);
    }
    const std::uint64_t dropped = rig.app->pipeline().assembler().framesDropped();
    EXPECT_EQ(lines + dropped, intactFrames);
    EXPECT_LT(dropped, intactFrames / 4);
}

TEST(NoisyLine, LostAndDoubledBytesCostAtMostTheirOwnFrames) {
    AppRig rig;
    auto counts = runStream(rig, {"--rate", "max", "--frames", "4000", "--drop", "0.05", "--duplicate", "0.05",
                                  "--garbage", "0.05", "--seed", "32"});
    const std::uint64_t damaged = counts["damaged"];
    ASSERT_GT(damaged, 0u);
    std::uint64_t lines = 0, intactFrames = 0;
    for (int k = 1; k <= 5; ++k) {
        const QStringList log = logLines(rig.log(k));
        const auto n = static_cast<std::uint64_t>(log.size());
        // Every intact frame shows its clock's own value; a damaged one may read as
        // anything (the line has no checksum) but yields at most one line.
        EXPECT_GE(static_cast<std::uint64_t>(log.count(kExpected[k - 1].sd)), intact(counts, k)) << "channel " << k;
        EXPECT_LE(n, intact(counts, k) + damaged) << "channel " << k;
        lines += n;
        intactFrames += intact(counts, k);
    }
    EXPECT_GE(lines, intactFrames);
    EXPECT_LE(lines, intactFrames + damaged);
}

// ---------------------------------------------------------------- rough handling

struct HugeLimit {
    const char* name;
    QString text;                  // 10 000 characters
    std::array<bool, 5> passes;    // each channel's S/D reading against it
};

void PrintTo(const HugeLimit& limit, std::ostream* out) { *out << limit.name; }

class HugeLimitBox : public ::testing::TestWithParam<HugeLimit> {};

TEST_P(HugeLimitBox, ReadingsAreStillJudgedLoggedAndTheLimitIsSavedWhole) {
    const HugeLimit& c = GetParam();
    ASSERT_EQ(c.text.size(), 10000);
    AppRig rig;
    rig.app->windowCreated();
    QApplication::clipboard()->setText(c.text);
    rig.window->limitBox()->selectAll();
    rig.window->limitBox()->paste();
    // The box takes what a load reads back and no more: the paste is cut there.
    const QString kept = c.text.left(LimitStore::kMaxLimitLength);
    ASSERT_EQ(rig.window->limitBox()->text(), kept);

    // 200 frames per channel, the S/D values of the steady clocks.
    const std::array<int, 5> sign{1, 0, 1, 0, 1};
    const std::array<int, 5> count{17, 246, 492, 1639, 304};  // 1.0, 15.0, 30.0, 100.0, 18.5 ppm
    std::vector<std::uint8_t> stream;
    for (int i = 0; i < 200; ++i)
        for (int k = 1; k <= 5; ++k)
            stream.insert(stream.end(), {0xDB, 0xA9, static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(sign[k - 1]),
                                         static_cast<std::uint8_t>(count[k - 1] >> 8),
                                         static_cast<std::uint8_t>(count[k - 1] & 0xFF)});
    rig.feed(stream);
    for (int k = 1; k <= 5; ++k) {
        const bool pass = c.passes[k - 1];
        const QString line = QStringLiteral(" 10:4:33%1%2 S %3\r\n")
                                 .arg(pass ? QStringLiteral("...") : QStringLiteral(".."), kSdValues[k - 1],
                                      pass ? QStringLiteral("!!!") : QStringLiteral("×"));
        EXPECT_EQ(rig.ch(k).verdictLabel->text(), pass ? QStringLiteral("PASS") : QStringLiteral("FAIL")) << k;
        const QStringList lines = logLines(rig.log(k));
        EXPECT_EQ(lines.size(), 200) << "channel " << k;
        EXPECT_EQ(lines.count(line), lines.size()) << "channel " << k << ": " << lines.value(0).toStdString();
    }

    // Saved and loaded again by choosing the mode anew: every character kept comes back.
    rig.window->settingsSaveButton()->click();
    rig.window->limitBox()->setText(QStringLiteral("1"));
    rig.window->secondsPerDayRadio()->click();
    EXPECT_EQ(rig.window->limitBox()->text(), kept);
    EXPECT_TRUE(rig.messages.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    TenThousandCharacters, HugeLimitBox,
    ::testing::Values(
        // Whole digits beyond any float: an infinite limit passes everything.
        HugeLimit{"nines", QString(10000, QLatin1Char('9')), {true, true, true, true, true}},
        // A number and then text: only the number counts.
        HugeLimit{"numberThenText", QStringLiteral("1.3") + QString(9997, QLatin1Char('x')), {true, true, false, false, false}},
        // Leading zeros up to the cut still read as 2; the nines beyond it are cut away
        // (kept, they would make the limit infinite and pass everything).
        HugeLimit{"leadingZeros",
                  QString(LimitStore::kMaxLimitLength - 1, QLatin1Char('0')) + QStringLiteral("2") +
                      QString(10000 - LimitStore::kMaxLimitLength, QLatin1Char('9')),
                  {true, true, false, false, true}},
        // Ideographic spaces and no number: a limit of 0, which only 0.0 meets.
        HugeLimit{"blanksOnly", QString(10000, QChar(0x3000)), {true, false, false, false, false}}),
    [](const ::testing::TestParamInfo<HugeLimit>& limit) { return std::string(limit.param.name); });

TEST(TypedLog, UserTextStaysAndReadingsGoAfterItWhileTheUserEditsIt) {
    AppRig rig;
    rig.app->windowCreated();
    rig.window->show();
    LogBox* box = rig.ch(2).logBox;
    box->setFocus();
    const auto type = [box](Qt::Key key, const QString& text, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, key, mods, text);
        QApplication::sendEvent(box, &press);
        QKeyEvent release(QEvent::KeyRelease, key, mods, text);
        QApplication::sendEvent(box, &release);
    };
    for (const QChar ch : QStringLiteral("批次 7")) type(Qt::Key_unknown, QString(ch));
    type(Qt::Key_Return, QStringLiteral("\r"));
    for (const QChar ch : QStringLiteral("op A")) type(Qt::Key_unknown, QString(ch));
    ASSERT_EQ(box->text(), QStringLiteral("批次 7\r\nop A"));

    // The user goes back to the first line to correct it; readings come in meanwhile.
    type(Qt::Key_Home, QString(), Qt::ControlModifier);
    type(Qt::Key_Right, QString());
    type(Qt::Key_Right, QString());
    for (int i = 0; i < 3; ++i) rig.frame(2, 0, 246);
    type(Qt::Key_unknown, QStringLiteral("X"));
    for (int i = 0; i < 2; ++i) rig.frame(2, 0, 246);

    const QString line = kExpected[1].sd;
    EXPECT_EQ(box->text(), QStringLiteral("批次X 7\r\nop A") + line + line + line + line + line);
}

TEST(SaveHammered, EverySavedFileIsTheWholeLogOfItsMomentAndNoTemporaryFileStays) {
    AppRig rig;
    const QString saves = rig.dir.filePath(QStringLiteral("saves"));
    ASSERT_TRUE(QDir().mkpath(saves));
    QString fixed = QDir(rig.programDir()).filePath(LogExporter::kFixedFileName);

    // While the dialog is up, the fixed file has just been written: it must hold exactly
    // the log being saved. The log is kept to compare with the chosen file later.
    struct Save {
        int channel;
        QString logThen;
        QString chosen;
    };
    std::vector<Save> done;
    int saving = 0;
    int clicks = 0;
    rig.whileDialogOpen = [&] {
        const QString log = rig.log(saving);
        EXPECT_EQ(decodeGbk(fixed), log) << "save " << done.size();
        const QString chosen = QDir(saves).filePath(QStringLiteral("save_%1.txt").arg(done.size(), 3, 10, QLatin1Char('0')));
        done.push_back({saving, log, chosen});
        rig.dialogAnswers << chosen;
    };

    // Bursts of ten clicks queued at once, alternating two channels that share the fixed
    // file, between stretches of a full-speed stream.
    auto counts = runStream(rig, {"--rate", "1920", "--frames", "6000", "--seed", "33"}, [&] {
        if (clicks >= 60 || rig.log(3).isEmpty()) return;
        for (int i = 0; i < 10; ++i, ++clicks) {
            const int k = clicks % 2 ? 4 : 3;
            QPushButton* button = rig.ch(k).saveButton;
            QMetaObject::invokeMethod(
                button,
                [&saving, k, button] {
                    saving = k;
                    button->click();
                },
                Qt::QueuedConnection);
        }
        serveEventsFor(50);
    });
    serveEventsFor(100);
    ASSERT_EQ(done.size(), 60u);
    EXPECT_TRUE(rig.messages.isEmpty()) << rig.messages.join('\n').toStdString();

    std::array<qsizetype, 6> lastLength{};
    for (const Save& s : done) {
        EXPECT_EQ(decodeGbk(s.chosen), s.logThen) << s.chosen.toStdString();
        // A whole log of its moment: a prefix of the final log ending on a line end.
        EXPECT_TRUE(rig.log(s.channel).startsWith(s.logThen)) << s.chosen.toStdString();
        EXPECT_TRUE(s.logThen.endsWith(QStringLiteral("\r\n"))) << s.chosen.toStdString();
        EXPECT_GE(s.logThen.size(), lastLength[s.channel]);
        lastLength[s.channel] = s.logThen.size();
    }
    EXPECT_EQ(decodeGbk(fixed), done.back().logThen);
    EXPECT_EQ(QDir(rig.programDir()).entryList(QDir::Files | QDir::Hidden), QStringList{LogExporter::kFixedFileName});
    EXPECT_EQ(QDir(saves).entryList(QDir::Files | QDir::Hidden).size(), 60);
    // The stream went on through the saves with nothing lost.
    for (int k = 1; k <= 5; ++k) EXPECT_EQ(static_cast<std::uint64_t>(logLines(rig.log(k)).size()), intact(counts, k));
}

TEST(ModeSwitchUnderLoad, EveryLineCarriesOneModesValueUnitAndVerdictAndNoneIsLost) {
    AppRig rig;
    QRadioButton* radios[] = {rig.window->ppmRadio(), rig.window->secondsPerMonthRadio(),
                              rig.window->secondsPerDayRadio()};
    int switches = 0;
    auto counts = runStream(rig, {"--rate", "max", "--frames", "8000", "--garbage", "0.1", "--unknown-channel", "0.1",
                                  "--seed", "34"},
                            [&] {
                                // By radio and by menu in turn, as the user may.
                                const int i = switches++ % 6;
                                if (i < 3) radios[i]->click();
                                else if (i == 3) rig.window->menuPpm()->trigger();
                                else if (i == 4) rig.window->menuSecondsPerMonth()->trigger();
                                else rig.window->menuSecondsPerDay()->trigger();
                            });
    ASSERT_GT(switches, 30);
    for (int k = 1; k <= 5; ++k) {
        const QStringList lines = logLines(rig.log(k));
        const ModeLines& e = kExpected[k - 1];
        const auto ppm = lines.count(e.ppm), sd = lines.count(e.sd), sm = lines.count(e.sm);
        EXPECT_EQ(static_cast<std::uint64_t>(lines.size()), intact(counts, k)) << "channel " << k;
        EXPECT_EQ(ppm + sd + sm, lines.size()) << "channel " << k << ": a line mixes two modes";
        // The switches really landed between readings of every channel.
        EXPECT_GT(ppm, 0) << k;
        EXPECT_GT(sd, 0) << k;
        EXPECT_GT(sm, 0) << k;
    }
    EXPECT_TRUE(rig.messages.isEmpty());
}
