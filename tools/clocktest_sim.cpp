// SPDX-License-Identifier: GPL-3.0-or-later
// clocktest-sim: a simulated test unit on a pseudo-terminal, so the program can show live
// readings, and be tested and soaked, without the hardware.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "sim_source.h"

namespace {

using namespace clocksim;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Printed as it stands for --help, so its numbers are typed by hand: the defaults repeat the
// initialisers in Options (rate 10, linger 2, down 1) and the ranges repeat the checks in
// parseOptions. Change them together. The raw string ends at the first closing parenthesis
// followed directly by a double quote, so the text must not contain that pair.
constexpr const char* kHelp = R"(Usage: clocktest-sim [OPTION]...
A simulated clock test unit. It sends six-byte reading frames (DB A9, channel,
sign flag, count high byte, count low byte) into a pseudo-terminal, as the unit
does on its 115200 baud 8N1 serial line. The first line on standard output is
the terminal's device path, e.g. /dev/pts/7: open that as the serial port.

Port:
  --link PATH         also make PATH a symbolic link to the terminal, e.g.
                      run/dev/COM3, and remove it on exit. A link to a
                      /dev/pts terminal already there (left by an earlier run)
                      is replaced; anything else there is an error.
  --link-dir DIR --com N
                      the same as --link DIR/COMN, N from 1 to 256
  --stdout            write the byte stream to standard output instead of a
                      terminal; no device path is printed
  --linger SECONDS    on exit, wait up to this long for a reader to take the
                      bytes still queued in the terminal, which closing it
                      would discard (default 2; 0 exits at once)

Going away and coming back, as a unit switched off and on or an adapter pulled
and plugged in again:
  --restart-after SECONDS
                      after sending for this long, linger (see --linger), close
                      the terminal (its reader sees the device vanish) and
                      remove the link; --down seconds later open a new
                      terminal, link it at the same path, print its device
                      path as a new line on standard output and go on sending.
                      Repeats every SECONDS of sending. Nothing is sent, and
                      no frame is counted, while down.
  --down SECONDS      how long each absence lasts (default 1)

Readings:
  --rate FRAMES_PER_SECOND
                      frames a second over all channels together, from 0.001
                      up to 1920, the line's limit (default 10). "max"
                      sends at the line's own speed, 11520 bytes a second,
                      garbage bytes included. "flood" sends as fast as the
                      reader takes them, each frame once the line has taken
                      the one before (none unsent): a shift's frames in less
                      than a shift. Frame values follow the time the line
                      would have taken (11520 bytes a second).
  --channels LIST     the channels sent, in this round-robin order, e.g. 1-5
                      or 2,4 (default 1-5)
  --ch N=PPM[,drift=PPM_PER_MINUTE][,noise=SIGMA_PPM]
                      channel N's deviation: PPM at the start (signed, at most
                      3999.9 ppm either way), changing by PPM_PER_MINUTE ppm
                      every minute, with gaussian noise of standard deviation
                      SIGMA_PPM ppm on each reading; e.g. --ch 2=-3.5 or
                      --ch 4=12,drift=0.5,noise=0.2. Readings go out to the
                      nearest 0.1 ppm and stop at +/-3999.9 ppm. Defaults:
                        1=3.2,noise=0.05   2=-1.5   3=-7.8,drift=0.1,noise=0.1
                        4=11.4,noise=0.3   5=-18.5,noise=1.5 (one reading in
                        six is beyond -20 ppm)
  --offset N=PPM      channel N reads every clock PPM high (signed): a biased
                      channel, e.g. --offset 3=0.8 with a reference clock on it
  --rotate SERIAL=PPM,SERIAL=PPM,...
                      units moved across the channels, as for a gauge R&R: n
                      clocks of known deviation; every --place seconds each
                      channel takes another. In placement p the i-th channel of
                      --channels (counting from 0) holds unit (p + i) mod n, so
                      n placements put every unit once on every channel. A
                      channel reads its unit's PPM with the channel's own noise
                      (--ch N=...,noise=S; its PPM and drift are not used) plus
                      the channel's --offset. Each placement is told on standard
                      error and in the --placement-log file, for the operator to
                      scan the serials
  --place SECONDS     how long a placement lasts (default 30)
  --placement-log PATH
                      one line per channel and placement as it begins:
                      SECONDS CHANNEL SERIAL, SECONDS from the start
  --seed N            seed for the noise and the faults, 0 to 2^64-1 (default
                      random; the count file records the seed used)

Faults, each a probability per frame from 0 to 1 (default 0). A frame suffers at
most one of --drop, --duplicate and --drop-and-duplicate (their sum is at most 1);
garbage and the unknown channel are drawn independently:
  --drop P            leave out one random byte of the frame
  --duplicate P       send one random byte of the frame twice
  --drop-and-duplicate P
                      both in one frame; when that leaves six bytes starting DB A9
                      the frame is "reshaped" and no reader can doubt it
  --garbage P         follow the frame with 1 to 8 random bytes; they are never
                      DB or A9, so garbage alone can neither fake nor break a frame
  --garbage-at WHERE  where the garbage goes: "frame" (default), right after the
                      frame's sixth byte, where a reader cannot tell it from the
                      tail of a stretched frame; or "pause", on its own halfway
                      through the pause before the next frame (not with --rate max,
                      which leaves no pause)
  --unknown-channel P make the frame one for channel 7, which the unit lacks

Stopping:
  --frames N          stop after N frames, sent or not
  --duration SECONDS  stop after this long
  Otherwise the simulator runs until SIGINT or SIGTERM. However it stops, it
  lingers (see --linger), writes the count file, removes the link and exits
  with 0. A second signal cuts the lingering short.

Accounting:
  --frame-log PATH    write one line per frame that reached the line, in order:
                      KIND CHANNEL TENTHS HEX, KIND being i (intact), t
                      (trailed), d (damaged), r (reshaped) or u (channel 7), and
                      HEX the frame's bytes as written; for telling a program's
                      logs from what was sent, value by value
  --count-file PATH   write counts to PATH at the start, every second and on
                      exit; each time as PATH.tmp renamed over PATH, so a
                      reader never sees half a file. One key=value a line:
    ch1=..ch5=        intact frames written for each channel: six bytes
                      unmodified and contiguous, untouched by any fault, and not
                      followed at once by garbage
    trailed=          intact frames (any channel) followed at once by garbage
                      (--garbage-at frame): a reader may drop them
    unknown=          intact frames written for channel 7, not trailed
    damaged=          frames changed by a drop or a duplicate, or cut short
                      at exit because the terminal was full
    reshaped=         damaged frames that --drop-and-duplicate left at six
                      bytes starting DB A9: they read like intact frames of
                      another value, which no reader can tell without a checksum
    unsent=           frames not written at all because the terminal was full
    garbage=          garbage bytes written
    bytes=            all bytes written
    seed=             the seed in use
    unread=           bytes still queued for the reader when the terminal was
                      closed, as far as it tells (at most its 4 KB input queue):
                      more than 0 means a reader missed frames (0 until the end)
    final=            0 while running, 1 once the simulator has stopped
    restarts=         terminals closed and opened again by --restart-after
  A reader that takes every byte can log every intact frame, and make a frame
  of a trailed or reshaped one. Bytes a reader
  throws away, e.g. by flushing the port's input when it opens it, count as
  written all the same.

A full terminal (nothing reading it) never blocks the simulator: a frame whose
time comes while the line is still busy is not written and counts as unsent;
a frame already partly written is finished before any later one, so no frame is
split by another. The simulator holds the terminal open itself, so a reader can
close and reopen it without losing it. Whatever a reader writes to the port is
read and ignored.

Other:
  -h, --help          print this text and exit
  --version           print the version and exit

Exit status: 0 normal, 1 system error, 2 bad usage.
)";

// Bad command line: thrown from anywhere in the parsing and turned by main into a message that
// points to --help, with exit status 2.
struct UsageError {
    std::string message;
};

// A failed system call: main prints what was being done and the text for the error number, and
// exits with status 1.
struct SystemError {
    std::string what;
    // errno as it was at the throw. The destructors that run while the exception unwinds call
    // close and unlink, which may overwrite errno before main reads it.
    int error;
};

// Both helpers throw rather than exit, so the link is removed and the descriptors are closed on
// the way out to main.
[[noreturn]] void usage(std::string message) { throw UsageError{std::move(message)}; }
// Reads errno itself, so call it straight after the failing call; a cleanup call in between needs
// errno saved and restored, as the Link constructor does around its unlink.
[[noreturn]] void systemError(std::string what) { throw SystemError{std::move(what), errno}; }

// Counts the stop signals instead of just flagging one: run ends on any value but 0, while finish
// compares with the value it started from, so a further signal can cut the lingering short.
volatile std::sig_atomic_t stopRequests = 0;

// Does nothing but touch a volatile sig_atomic_t, which is what a handler may portably do. The
// loops notice the change after ppoll returns with EINTR.
extern "C" void onStopSignal(int) { stopRequests = stopRequests + 1; }

// The parsed command line, with the defaults as initialisers. An empty string or an empty optional
// means the option was not given. Simulator keeps a reference to this object, so it has to outlive
// the simulator.
struct Options {
    std::string link;
    bool toStdout = false;
    double lingerSeconds = 2.0;
    std::optional<double> restartAfterSeconds;
    double downSeconds = 1.0;
    bool maxRate = false;
    bool flood = false;
    double rate = 10.0;
    std::vector<std::uint8_t> channels{1, 2, 3, 4, 5};
    std::array<Deviation, kChannelCount> deviations = defaultDeviations();
    std::optional<std::uint64_t> seed;
    FaultRates faults;
    bool garbageInPause = false;
    std::optional<std::uint64_t> frames;
    std::string frameLog;
    std::optional<double> durationSeconds;
    std::string countFile;
    std::array<double, kChannelCount> offsets{};
    std::optional<Rotation> rotation;
    std::string placementLog;
};

// Accepts the text only when from_chars consumes all of it: "12" gives 12, while "12x", " 12",
// "+12", an empty text and a number too large for T all give nullopt. A minus sign is refused too
// when T is unsigned, as it is for every option that uses this.
template <typename T>
std::optional<T> parseInteger(std::string_view text) {
    T value{};
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    if (res.ec != std::errc{} || res.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// Both ends are allowed: 0 switches a fault off and 1 applies it to every frame. The option's name
// is passed in only for the message.
double probability(std::string_view option, std::string_view text) {
    const auto p = parseNumber(text);
    if (!p || *p < 0.0 || *p > 1.0)
        usage(std::string(option) + ": expected a probability from 0 to 1, got '" + std::string(text) + "'");
    return *p;
}

// Zero is refused where it would make no sense, such as --duration or --place, and allowed for
// --linger and --down, where it means no waiting.
double seconds(std::string_view option, std::string_view text, bool zeroAllowed) {
    const auto s = parseNumber(text);
    // A billion seconds is over 30 years, and keeps deadlines in nanoseconds far from overflow.
    if (!s || *s < 0.0 || (*s == 0.0 && !zeroAllowed) || *s > 1e9)
        usage(std::string(option) + ": expected a number of seconds up to 1e9, got '" + std::string(text) + "'");
    return *s;
}

enum class Info { None, Help, Version };

// --help and --version win over the rest of the line, whatever is wrong with it.
Info infoAsked(int argc, char** argv) {
    // A --version is only remembered while the scan goes on, but --help returns at once, so
    // "--version --help" prints the help. The scan does not know which arguments are values of
    // other options: "--link --help" prints the help too.
    Info asked = Info::None;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") return Info::Help;
        if (arg == "--version") asked = Info::Version;
    }
    return asked;
}

// Returns nullopt when --help was asked for.
std::optional<Options> parseOptions(int argc, char** argv) {
    // Checks of a single value are made inside the loop, where the offending text is at hand.
    // Checks that involve two options wait until after it, so the order of options on the command
    // line does not matter to them.
    Options o;
    std::string linkDir;
    std::optional<unsigned> com;
    // The channels named by --ch, checked against --channels only after the loop, since --channels
    // may come later on the line.
    std::vector<std::uint8_t> modelled;
    // Kept apart from o.rotation because --place may come before --rotate, when there is no
    // rotation yet to hold it.
    std::optional<double> placeSeconds;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::string_view name = arg;
        std::optional<std::string_view> inlineValue;
        // Splits at the first '=' only, and only for arguments that start with "--": "--ch=2=-3.5"
        // becomes the name "--ch" and the value "2=-3.5".
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        // Yields the part after '=' or else takes the next argument, moving i past it, so call it
        // once per option. The next argument is taken whatever it looks like, even with a leading
        // "--". The views point into argv and stay valid throughout.
        auto value = [&]() -> std::string_view {
            if (inlineValue) return *inlineValue;
            if (i + 1 >= argc) usage(std::string(name) + " needs a value");
            return argv[++i];
        };
        // Options without a value call this so that "--stdout=1" is refused instead of having its
        // value silently ignored.
        auto flag = [&] {
            if (inlineValue) usage(std::string(name) + " takes no value");
        };

        if (name == "--help" || name == "-h") {
            flag();
            return std::nullopt;
        } else if (name == "--link") {
            o.link = value();
            if (o.link.empty()) usage("--link: empty path");
        } else if (name == "--link-dir") {
            linkDir = value();
            if (linkDir.empty()) usage("--link-dir: empty path");
        } else if (name == "--com") {
            const auto text = value();
            com = parseInteger<unsigned>(text);
            if (!com || *com < 1 || *com > 256) usage("--com: expected a port number from 1 to 256, got '" + std::string(text) + "'");
        } else if (name == "--stdout") {
            flag();
            o.toStdout = true;
        } else if (name == "--linger") {
            o.lingerSeconds = seconds(name, value(), true);
        } else if (name == "--restart-after") {
            o.restartAfterSeconds = seconds(name, value(), false);
        } else if (name == "--down") {
            o.downSeconds = seconds(name, value(), true);
        } else if (name == "--rate") {
            const auto text = value();
            const auto rate = parseNumber(text);
            // Both modes are set anew each time, so the last --rate on the line wins: "--rate max
            // --rate 5" leaves maxRate false and the rate at 5.
            o.maxRate = text == "max";
            o.flood = text == "flood";
            if (!o.maxRate && !o.flood && (!rate || *rate < 0.001 || *rate > kLineFramesPerSecond))
                usage("--rate: expected frames per second from 0.001 to 1920, 'max' or 'flood', got '" +
                      std::string(text) + "'");
            if (rate) o.rate = *rate;
        } else if (name == "--channels") {
            const auto text = value();
            const auto channels = parseChannelList(text);
            if (!channels) usage("--channels: expected channels 1 to 5 such as 1-5 or 2,4, got '" + std::string(text) + "'");
            o.channels = *channels;
        } else if (name == "--ch") {
            const auto text = value();
            // Without an '=' the npos makes substr take the whole text, which is harmless, and the
            // check below refuses it. The left side goes through the list parser, so a list such
            // as "1-2" is turned down by the size check.
            const auto eq = text.find('=');
            const auto channel = parseChannelList(text.substr(0, eq));
            if (eq == std::string_view::npos || !channel || channel->size() != 1)
                usage("--ch: expected N=PPM[,drift=PPM_PER_MINUTE][,noise=SIGMA_PPM], got '" + std::string(text) + "'");
            const auto deviation = parseDeviation(text.substr(eq + 1));
            if (!deviation)
                usage("--ch: expected PPM[,drift=PPM_PER_MINUTE][,noise=SIGMA_PPM] with |PPM| <= 3999.9 and "
                      "SIGMA_PPM >= 0, got '" + std::string(text.substr(eq + 1)) + "'");
            // The arrays are indexed from kFirstChannel, so the first channel's entry is 0. A
            // later --ch for the same channel replaces the whole deviation, drift and noise
            // included.
            o.deviations[channel->front() - kFirstChannel] = *deviation;
            modelled.push_back(channel->front());
        } else if (name == "--offset") {
            const auto text = value();
            const auto eq = text.find('=');
            const auto channel = parseChannelList(text.substr(0, eq));
            // A missing '=' and an unreadable number both become NAN. The range check below is
            // written as "not within the limit" because every comparison with NAN is false, so
            // this form refuses it where "greater than the limit" would let it pass.
            const double ppm = eq == std::string_view::npos ? NAN : parseNumber(text.substr(eq + 1)).value_or(NAN);
            if (!channel || channel->size() != 1 || !(std::abs(ppm) <= kMaxTenths / 10.0))
                usage("--offset: expected N=PPM with |PPM| <= 3999.9, got '" + std::string(text) + "'");
            o.offsets[channel->front() - kFirstChannel] = ppm;
        } else if (name == "--rotate") {
            const auto text = value();
            const double place = o.rotation ? o.rotation->placeSeconds : 30.0;
            o.rotation = parseRotation(text);
            if (!o.rotation)
                usage("--rotate: expected two or more SERIAL=PPM, distinct serials, |PPM| <= 3999.9, got '" +
                      std::string(text) + "'");
            o.rotation->placeSeconds = place;
        } else if (name == "--place") {
            placeSeconds = seconds(name, value(), false);
        } else if (name == "--placement-log") {
            o.placementLog = value();
            if (o.placementLog.empty()) usage("--placement-log: empty path");
        } else if (name == "--seed") {
            const auto text = value();
            o.seed = parseInteger<std::uint64_t>(text);
            if (!o.seed) usage("--seed: expected a whole number from 0 to 2^64-1, got '" + std::string(text) + "'");
        } else if (name == "--drop") {
            o.faults.drop = probability(name, value());
        } else if (name == "--duplicate") {
            o.faults.duplicate = probability(name, value());
        } else if (name == "--drop-and-duplicate") {
            o.faults.dropAndDuplicate = probability(name, value());
        } else if (name == "--garbage") {
            o.faults.garbage = probability(name, value());
        } else if (name == "--garbage-at") {
            const auto text = value();
            if (text != "frame" && text != "pause")
                usage("--garbage-at: expected 'frame' or 'pause', got '" + std::string(text) + "'");
            o.garbageInPause = text == "pause";
        } else if (name == "--frame-log") {
            o.frameLog = value();
            if (o.frameLog.empty()) usage("--frame-log: empty path");
        } else if (name == "--unknown-channel") {
            o.faults.unknownChannel = probability(name, value());
        } else if (name == "--frames") {
            const auto text = value();
            o.frames = parseInteger<std::uint64_t>(text);
            if (!o.frames || *o.frames == 0) usage("--frames: expected a number of frames above 0, got '" + std::string(text) + "'");
        } else if (name == "--duration") {
            o.durationSeconds = seconds(name, value(), false);
        } else if (name == "--count-file") {
            o.countFile = value();
            if (o.countFile.empty()) usage("--count-file: empty path");
        } else {
            usage("unknown option '" + std::string(arg) + "'");
        }
    }

    // Compares "no directory" with "no port number": when both are absent or both are given the
    // two sides agree, and when only one is given they differ.
    if (linkDir.empty() != !com) usage("--link-dir and --com go together");
    if (com) {
        if (!o.link.empty()) usage("--link and --link-dir exclude each other");
        // From here on the two forms are the same: "--link-dir run/dev --com 3" gives the link
        // run/dev/COM3.
        o.link = linkDir + "/COM" + std::to_string(*com);
    }
    if (o.toStdout && !o.link.empty()) usage("--stdout makes no terminal to link to");
    if (o.toStdout && o.restartAfterSeconds) usage("--restart-after needs a terminal, not --stdout");
    // Decimal fractions such as 0.1 have no exact binary value, so three that add up to 1 on paper
    // may come out a hair above it. The slack of 1e-9 keeps them from being refused.
    if (o.faults.drop + o.faults.duplicate + o.faults.dropAndDuplicate > 1.0 + 1e-9)
        usage("--drop, --duplicate and --drop-and-duplicate: a frame suffers one at most, so they add up to 1 at most");
    if (o.garbageInPause && o.flood) usage("--garbage-at pause: --rate flood leaves no pause between frames");
    if (o.garbageInPause && o.maxRate) usage("--garbage-at pause: --rate max leaves no pause between frames");
    if (placeSeconds && !o.rotation) usage("--place goes with --rotate");
    if (!o.placementLog.empty() && !o.rotation) usage("--placement-log goes with --rotate");
    // Applied last, so an explicit --place holds whichever side of --rotate it stood on.
    if (o.rotation && placeSeconds) o.rotation->placeSeconds = *placeSeconds;
    // The i-th channel holds unit (p + i) mod n. With 2 units on 3 channels, channels 0 and 2
    // would both hold unit 0 in placement 0. As many units as channels is enough.
    if (o.rotation && o.rotation->serials.size() < o.channels.size())
        usage("--rotate: fewer units than channels would put one unit on two channels at once");
    // A deviation for a channel that is not sent would have no effect, so it is reported as a
    // mistake rather than ignored.
    for (const auto ch : modelled)
        if (std::find(o.channels.begin(), o.channels.end(), ch) == o.channels.end())
            usage("--ch " + std::to_string(ch) + ": channel " + std::to_string(ch) + " is not in --channels");
    return o;
}

// Sole owner of a descriptor, closing it when destroyed; -1 means none. Declaring the move
// operations removes the copies, so two objects cannot close the same number.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // Swaps instead of closing: whatever this object held goes to the other one and is closed when
    // that is destroyed, at once if it is a temporary, as in openPty.
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Both ends of the terminal. Destroying it closes the two together, which is how simulate makes
// the device vanish for its reader. The simulator holds only the bare descriptor numbers.
struct Pty {
    Fd master;
    // Held for the whole run: while it is open, a reader closing the port neither hangs
    // up the terminal nor makes the master's writes fail.
    Fd slave;
    std::string slavePath;
};

// Each step that fails throws, and the descriptors opened so far are closed by the Pty going out
// of scope. The order matters: the slave cannot be opened before grantpt and unlockpt have been
// called on the master.
Pty openPty() {
    Pty pty;
    // O_NOCTTY, here and for the slave, keeps the terminal from becoming the simulator's
    // controlling terminal. O_CLOEXEC keeps the descriptors out of any program started with exec.
    pty.master = Fd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (pty.master.get() < 0) systemError("posix_openpt");
    if (::grantpt(pty.master.get()) != 0) systemError("grantpt");
    if (::unlockpt(pty.master.get()) != 0) systemError("unlockpt");
    const char* name = ::ptsname(pty.master.get());
    if (!name) systemError("ptsname");
    // Copied straight away, because ptsname returns a static buffer that a later call overwrites.
    pty.slavePath = name;
    pty.slave = Fd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (pty.slave.get() < 0) systemError("open " + pty.slavePath);

    // Raw, so that the line discipline passes 0A, 0D, 11, 13 and the rest unchanged and
    // echoes nothing back.
    termios tio{};
    if (::tcgetattr(pty.slave.get(), &tio) != 0) systemError("tcgetattr " + pty.slavePath);
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    if (::tcsetattr(pty.slave.get(), TCSANOW, &tio) != 0) systemError("tcsetattr " + pty.slavePath);

    // Non-blocking is added to the flags already set. Two loops rely on it: writePending stops
    // when the terminal is full, and discardInput when there is nothing left to read. With a
    // blocking master both would hang there.
    const int flags = ::fcntl(pty.master.get(), F_GETFL);
    if (flags < 0 || ::fcntl(pty.master.get(), F_SETFL, flags | O_NONBLOCK) != 0) systemError("fcntl");
    return pty;
}

// A symbolic link to the terminal, removed again unless someone has replaced it.
class Link {
public:
    Link(std::string path, const std::string& target) : path_(std::move(path)), target_(target) {
        struct stat st {};
        // lstat looks at the link itself, not at what it points to, so a dangling link from an
        // earlier run still counts as a link and may be replaced. When nothing has the name, lstat
        // fails and the test passes.
        if (::lstat(path_.c_str(), &st) == 0 && !(S_ISLNK(st.st_mode) && readLink().starts_with("/dev/pts/"))) {
            // No system call has failed here, so errno is set by hand for systemError to pick up.
            errno = EEXIST;
            systemError("refusing to replace " + path_ + ", which is not a link to a terminal");
        }
        // Made aside and renamed over, so a reader never finds the name missing.
        const std::string temp = path_ + ".tmp" + std::to_string(::getpid());
        if (::symlink(target_.c_str(), temp.c_str()) != 0) systemError("symlink " + temp);
        if (::rename(temp.c_str(), path_.c_str()) != 0) {
            // The destructor does not run for an object whose constructor throws, so the temporary
            // link is removed here, with the error of rename kept safe from the unlink.
            const int err = errno;
            ::unlink(temp.c_str());
            errno = err;
            systemError("rename " + temp + " to " + path_);
        }
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    ~Link() {
        // Another simulator may have put its own link at this path meanwhile, by the same renaming
        // as above. That link points to a different terminal, so it is left alone.
        if (readLink() == target_) ::unlink(path_.c_str());
    }

private:
    std::string readLink() const {
        char buf[4096];
        // readlink adds no terminating zero, so the length comes from its result. A missing path,
        // or one that is not a link, gives an empty string, which neither starts with /dev/pts/
        // nor equals a target.
        const ssize_t n = ::readlink(path_.c_str(), buf, sizeof buf);
        return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
    }

    std::string path_;
    std::string target_;
};

// Throws on failure, leaving the previous file at the path as it was, since the new text only gets
// there by the final rename.
void writeCountFile(const std::string& path, const std::string& text) {
    const std::string temp = path + ".tmp";
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) systemError("open " + temp);
    // A write may take only part of the text, so it goes on from where the last one stopped; one
    // interrupted by a signal is simply tried again.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) systemError("write " + temp);
        done += static_cast<std::size_t>(n);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) systemError("rename " + temp + " to " + path);
}

// Generates units on a schedule, pushes them through one non-blocking descriptor and counts what
// became of each. run sends, finish drains the terminal before it is closed, and pause followed by
// reattach bridges a restart; the generator, the tally and the start time carry on through all of
// it. At most one unit is on its way out at a time, held in pending_, and writePending, pump and
// wait move it along.
class Simulator {
public:
    Simulator(const Options& options, int out, int slave, std::uint64_t seed, const sigset_t& waitMask)
        : options_(options),
          out_(out),
          slave_(slave),
          seed_(seed),
          waitMask_(waitMask),
          watchInput_(slave >= 0),
          generator_(options.channels, options.deviations, options.faults, seed),
          start_(Clock::now()),
          end_(options.durationSeconds ? start_ + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(*options.durationSeconds))
                                       : Clock::time_point::max()) {
        if (!options.frameLog.empty()) {
            // The "e" in the mode is glibc's close-on-exec flag. An existing log is emptied, and
            // as the simulator is built only once, a restart of the terminal adds to the same log.
            frameLog_ = std::fopen(options.frameLog.c_str(), "we");
            if (!frameLog_) systemError("open " + options.frameLog);
        }
        // The offsets and the rotation have to be in place before the first call to next, which
        // happens in run.
        generator_.setOffsets(options.offsets);
        if (options.rotation) {
            generator_.setRotation(*options.rotation);
            if (!options.placementLog.empty()) {
                placementLog_ = std::fopen(options.placementLog.c_str(), "we");
                if (!placementLog_) systemError("open " + options.placementLog);
            }
        }
    }
    ~Simulator() {
        if (frameLog_) std::fclose(frameLog_);
        if (placementLog_) std::fclose(placementLog_);
    }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Sends until the run is over (true) or until `phaseEnd` (false).
    bool run(Clock::time_point phaseEnd = Clock::time_point::max());
    void finish();
    // Goes on with a new terminal after a restart.
    void reattach(int out, int slave) {
        out_ = out;
        slave_ = slave;
        // What was learnt about the old terminal says nothing about the new one, so the polling
        // state starts afresh. pending_ needs no reset, as finish has already booked and cleared
        // it.
        watchInput_ = true;
        watchRoom_ = true;
        roomReported_ = false;
        ++restarts_;
    }
    // Sleeps until `until` or a stop signal; false when stopped.
    bool pause(Clock::time_point until);
    // Does nothing without --count-file. The tally spans all terminals so far, so the numbers go
    // on growing across restarts. The restarts line is added here because countFileText is given
    // no such count.
    void writeCounts(bool final) const {
        if (!options_.countFile.empty())
            writeCountFile(options_.countFile, countFileText(tally_, seed_, unread_, final) +
                                                   "restarts=" + std::to_string(restarts_) + "\n");
    }

private:
    void book(const Unit& unit, std::size_t written);
    bool writePending();
    void tellPlacement(double seconds);
    void pump(Clock::time_point until);
    bool wait(Clock::time_point until, bool forRoom);
    void discardInput();
    std::uint64_t unreadBytes() const;

    // A reference, not a copy: the options must live as long as the simulator.
    const Options& options_;
    // The pseudo-terminal's master or standard output. Neither this nor slave_ is owned here.
    // Between the closing of one terminal and reattach both numbers are stale, and only pause and
    // writeCounts, which use neither, may be called.
    int out_;
    // -1 when writing to standard output. Nothing is read or written through it; it serves to ask
    // how many bytes the reader has still to take.
    int slave_;
    const std::uint64_t seed_;
    // The signal mask from before the stop signals were blocked; ppoll puts it in force for the
    // length of each wait.
    const sigset_t waitMask_;
    // Whether to poll for input from the reader. Cleared by discardInput when reading ends or
    // fails, since such a descriptor would make every poll return at once.
    bool watchInput_;
    Generator generator_;
    Tally tally_;
    // Summed over all the terminals closed so far, each adding its own count in finish.
    std::uint64_t unread_ = 0;
    const Clock::time_point start_;
    // Must stay declared after start_: members are initialised in the order of declaration, and
    // this one is computed from start_.
    const Clock::time_point end_;
    // Frames generated over the whole run, sent or not, which is what --frames limits. Garbage
    // sent on its own in a pause is not counted.
    std::uint64_t slots_ = 0;
    std::uint64_t restarts_ = 0;
    std::FILE* frameLog_ = nullptr;
    std::FILE* placementLog_ = nullptr;
    std::optional<std::size_t> placement_;  // the last placement told
    // --garbage-at pause: the garbage of the last frame, due halfway to the next slot.
    std::optional<Unit> pauseGarbage_;

    // The unit on its way out: the line takes its bytes before any later unit's.
    std::optional<Unit> pending_;
    // How many bytes of pending_ the line has taken. While it is 0 the unit can still be dropped
    // for a fresher one; from the first byte on it has to be finished.
    std::size_t written_ = 0;
    // poll may report room that the write then finds gone; after that the next waits
    // are short sleeps instead of a loop on a poll that keeps returning at once.
    bool watchRoom_ = true;
    // What the last wait said about room. pump compares it with what the next write really
    // achieves.
    bool roomReported_ = false;
    // Set when a write fails with EPIPE. It ends run like a stop request, without an error.
    bool readerGone_ = false;
};

// A new placement is told before its first frame: which unit each channel now holds.
void Simulator::tellPlacement(double seconds) {
    // Called for every scheduled frame, so it has to be cheap when nothing has changed: it returns
    // early without a rotation or while the placement is still the last one told.
    const auto& rotation = generator_.rotation();
    if (!rotation) return;
    const std::size_t p = rotation->placement(seconds);
    // An empty optional equals no value, so placement 0 is told too, before the very first frame.
    if (placement_ == p) return;
    placement_ = p;
    // The planned beginning, not the moment of the call: with 30 seconds a placement, p = 2 is
    // logged as 60.000 even if its first frame falls due a little later. The message on standard
    // error counts from 1 and calls the same one placement 3.
    const double begins = static_cast<double>(p) * rotation->placeSeconds;
    std::string words = "clocktest-sim: placement " + std::to_string(p + 1) + ":";
    for (std::size_t i = 0; i < options_.channels.size(); ++i) {
        const std::string& serial = rotation->serials[rotation->unitAt(p, i)];
        words += " ch" + std::to_string(options_.channels[i]) + "=" + serial;
        if (placementLog_) {
            // Holds only the time and the channel. The serial, whose length is up to the user, is
            // joined on as a string and cannot be cut off by the buffer.
            char line[128];
            std::snprintf(line, sizeof line, "%.3f %u ", begins, static_cast<unsigned>(options_.channels[i]));
            if (std::fputs((line + serial + "\n").c_str(), placementLog_) < 0) systemError("write " + options_.placementLog);
        }
    }
    std::fprintf(stderr, "%s\n", words.c_str());
    // Flushed at each placement, so the log can be followed while the simulator runs, and a full
    // disk shows up now rather than at the end.
    if (placementLog_ && std::fflush(placementLog_) != 0) systemError("write " + options_.placementLog);
}

bool Simulator::run(Clock::time_point phaseEnd) {
    // Slot deadlines are absolute, start + ticks * tick, so late wake-ups never add up to
    // a slower rate. A tick is one frame slot, or at the line's speed one byte. Pacing
    // starts again with each terminal; the clocks' drift follows the time since the start.
    // With garbage in the pauses every slot has two ticks: the frame, then its garbage.
    const auto start = Clock::now();
    // In nanoseconds. At the default 10 frames a second a tick is 100 ms, or 50 ms with garbage in
    // the pauses. At 11520 bytes a second it is about 86.8 microseconds, so a six-byte frame takes
    // about 521 microseconds, which is 1920 frames a second.
    const double tickNs = options_.maxRate ? 1e9 / kLineBytesPerSecond
                                           : 1e9 / options_.rate / (options_.garbageInPause ? 2 : 1);
    // Multiplies from the start instead of adding tick to tick, so the rounding to whole
    // nanoseconds is never off by more than half of one, however many ticks have passed.
    auto dueAt = [&](std::uint64_t ticks) {
        return start + std::chrono::nanoseconds(std::llround(static_cast<double>(ticks) * tickNs));
    };
    const auto end = std::min(end_, phaseEnd);
    auto nextCounts = start + 1s;
    std::uint64_t ticks = 0;

    while (stopRequests == 0 && !readerGone_) {
        const auto now = Clock::now();
        // Tested before a new frame is generated, so --frames N yields N frames and not one more.
        if (now >= end || (options_.frames && slots_ >= *options_.frames)) break;
        if (now >= nextCounts) {
            writeCounts(false);
            // Counted from now rather than from the missed deadline, so after a long delay the
            // file is written once, not once for every second missed.
            nextCounts = now + 1s;
        }
        if (options_.flood) {
            // The next frame as soon as the line has taken the last one whole; its time
            // is the line's, as if sent at 11520 bytes a second.
            if (!pending_) {
                // ticks counts bytes here: after 1920 frames of six bytes it stands at 11520, and
                // the next frame gets the value for 1.0 s, however quickly the reader took them.
                pending_ = generator_.next(static_cast<double>(ticks) / kLineBytesPerSecond);
                ++slots_;
                // Must come before writePending, which clears pending_ once the whole unit is out.
                ticks += pending_->bytes.size();
                written_ = 0;
                writePending();
                watchRoom_ = true;
                roomReported_ = false;
                continue;
            }
            // A pseudo-terminal wakes a writer waiting for room only when its reader had
            // been throttled, so the line is looked at again after 1 ms whatever poll says.
            pump(std::min({end, nextCounts, Clock::now() + 1ms}));
            continue;
        }
        const auto due = dueAt(ticks);
        if (now >= due) {
            // Even ticks carry frames and odd ones garbage: at 10 frames a second, a frame at 0
            // ms, its garbage at 50 ms, the next frame at 100 ms. A frame without garbage leaves
            // its odd tick empty.
            const bool garbageTick = options_.garbageInPause && ticks % 2 == 1;
            Unit unit;
            if (garbageTick) {
                ++ticks;
                if (!pauseGarbage_) continue;
                unit = std::move(*pauseGarbage_);
                pauseGarbage_.reset();
            } else {
                // Taken from the planned time, not from now, so a late wake-up does not change the
                // drift or the placement a frame gets. It is measured from start_, the start of
                // the whole simulation, so the clocks go on drifting while a terminal is away.
                const double sinceStart = std::chrono::duration<double>(due - start_).count();
                tellPlacement(sinceStart);
                unit = generator_.next(sinceStart);
                ++slots_;
                // At the line's speed a unit takes as many ticks as it has bytes: 6 for a plain
                // frame, 9 with three bytes of garbage behind it. The next one falls due when the
                // line would be free again.
                ticks += options_.maxRate ? unit.bytes.size() : 1;
                if (options_.garbageInPause) pauseGarbage_ = splitGarbage(unit);
            }
            // A unit the line has not taken a byte of is stale now; the fresh one goes instead.
            if (pending_ && written_ == 0) {
                book(*pending_, 0);
                pending_.reset();
            }
            // The line is in the middle of an earlier unit. Say 3 of its 6 bytes are out: that one
            // is finished, and the new one is booked with 0 bytes written, since putting it in now
            // would split the frame.
            if (pending_) {
                book(unit, 0);
            } else {
                pending_ = std::move(unit);
                written_ = 0;
            }
            // Written at once, so that slots falling due together while catching up all go.
            writePending();
            watchRoom_ = true;
            roomReported_ = false;
            continue;
        }
        // Sleeps until whichever comes first, so that neither the next frame, the end nor the
        // count file is overslept. Meanwhile pump also goes on with a unit the line has only
        // partly taken.
        pump(std::min({due, end, nextCounts}));
    }
    // Asks again instead of remembering why the loop ended. False is left for the one other
    // reason, the end of the phase, and makes simulate restart the terminal. If the whole run ends
    // at the same moment, true wins and there is no restart.
    return stopRequests != 0 || readerGone_ || Clock::now() >= end_ || (options_.frames && slots_ >= *options_.frames);
}

// Polls no descriptor, as the terminal is closed at this point. The time left is worked out afresh
// on each pass, so a signal that is not a stop request only interrupts the sleep and does not
// shorten it.
bool Simulator::pause(Clock::time_point until) {
    while (stopRequests == 0) {
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero()) return true;
        // Whole seconds and the rest are split because the nanosecond field of a timespec must
        // stay below 1e9: 1.25 s becomes 1 s and 250000000 ns.
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec timeout{static_cast<time_t>(secs.count()),
                               static_cast<long>(std::chrono::nanoseconds(left - secs).count())};
        if (::ppoll(nullptr, 0, &timeout, &waitMask_) < 0 && errno != EINTR) systemError("ppoll");
    }
    return false;
}

// Has to run while the terminal is still open, since it goes on writing and asks the slave for its
// queue. It leaves pending_ empty, so that the next terminal starts with a whole frame.
void Simulator::finish() {
    if (slave_ < 0) {
        // Standard output: the bytes stay in the pipe or file, nothing to linger for.
        while (pending_ && !readerGone_) pump(Clock::now() + 10ms);
    } else {
        // The count may already be 1, when a signal is what ended run. Waiting for a change from
        // here, rather than for a value above 0, still allows the lingering in that case.
        const auto signalsBefore = stopRequests;
        const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(options_.lingerSeconds));
        // The terminal hands written bytes on to its reader's queue a moment later, from a
        // kernel worker that a loaded machine may hold up for tens of ms, and the queue's
        // count does not show them before; closing then would hang up the line and flush
        // them. So an empty queue counts only once it has stayed empty for 50 ms.
        int emptyChecks = 0;
        while (stopRequests == signalsBefore && Clock::now() < until) {
            // While a unit is still pending the queue is not looked at; pump first tries to get
            // the rest of the unit out.
            if (!pending_) {
                emptyChecks = unreadBytes() == 0 ? emptyChecks + 1 : 0;
                // Reached at the sixth empty look in a row, with a pump of up to 10 ms between
                // looks. A single byte found in the queue sets the count back to 0.
                if (emptyChecks > 5) break;
            }
            watchRoom_ = true;
            pump(std::min(until, Clock::now() + 10ms));
        }
        unread_ += unreadBytes();
    }
    if (pending_) {
        // What could not be finished in time is booked with the bytes that did go out: none makes
        // it unsent, some make it a frame cut short.
        book(*pending_, written_);
        pending_.reset();
    }
    // stdio may have held lines back in its buffer, so an error in writing them shows only here.
    // The destructor closes the file without looking at the result.
    if (frameLog_ && std::fflush(frameLog_) != 0) systemError("write " + options_.frameLog);
}

// Called once a unit's fate is settled: by writePending with its full length, by run with 0 for
// one given up, and by finish with whatever was written.
void Simulator::book(const Unit& unit, std::size_t written) {
    tally_.record(unit, written);
    // Units that put no byte on the line are counted but not logged, and neither is garbage sent
    // on its own in a pause, which is no frame. A frame cut short is logged.
    if (frameLog_ && written > 0 && !unit.pauseGarbage) {
        const std::string line = frameLogLine(unit, written);
        if (std::fputs(line.c_str(), frameLog_) < 0) systemError("write " + options_.frameLog);
    }
}

// Writes what the line takes of the pending unit, then waits until `until`, for room on
// the line, input from the reader or a signal.
void Simulator::pump(Clock::time_point until) {
    if (pending_) {
        const bool progress = writePending();
        // The poll promised room, yet the write took nothing. Asking again would return at once
        // with the same promise and keep the processor busy, so the next wait leaves POLLOUT out.
        if (roomReported_ && !progress) watchRoom_ = false;
    }
    // Tested again because writePending may have just completed the unit and cleared it; then
    // there is nothing to wait for room for.
    const bool forRoom = pending_ && watchRoom_;
    // Without POLLOUT nothing would report new room, so the wait is kept to 10 ms and the write is
    // then tried again.
    if (pending_ && !watchRoom_) until = std::min(until, Clock::now() + 10ms);
    roomReported_ = wait(until, forRoom);
}

// Needs a unit in pending_. It writes until the unit is out or the line is full, books and clears
// a finished unit, and returns whether the line took at least one byte in this call, even if the
// unit is not complete.
bool Simulator::writePending() {
    bool progress = false;
    const auto& bytes = pending_->bytes;
    while (written_ < bytes.size()) {
        const ssize_t n = ::write(out_, bytes.data() + written_, bytes.size() - written_);
        if (n > 0) {
            written_ += static_cast<std::size_t>(n);
            progress = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // No room just now: pending_ and written_ stay as they are, so the next call goes on at
        // the very next byte. errno is looked at only when n is negative, because it means nothing
        // after a write that returned 0.
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) return progress;
        if (errno == EPIPE) {
            // Standard output's reader went away: the run is over, not failed.
            readerGone_ = true;
            return progress;
        }
        systemError("write");
    }
    // Booked before the reset, which destroys the unit that both book and the reference above look
    // at.
    book(*pending_, written_);
    pending_.reset();
    return progress;
}

// Returns whether the line reported room (or an error, which the next write reports).
bool Simulator::wait(Clock::time_point until, bool forRoom) {
    pollfd pfd{out_, 0, 0};
    if (watchInput_) pfd.events |= POLLIN;
    if (forRoom) pfd.events |= POLLOUT;
    // A deadline already past gives 0, a poll that only looks, where a negative timeout would make
    // ppoll fail with EINVAL.
    const auto left = std::max(Clock::duration::zero(), until - Clock::now());
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec timeout{static_cast<time_t>(secs.count()),
                           static_cast<long>(std::chrono::nanoseconds(left - secs).count())};
    // The stop signals are blocked everywhere but here, so none slips in between the
    // check of stopRequests and the sleep.
    const int r = ::ppoll(&pfd, pfd.events ? 1 : 0, &timeout, &waitMask_);
    if (r < 0) {
        if (errno == EINTR) return false;
        systemError("ppoll");
    }
    if (r == 0) {
        // The wait ran its full time, so the short sleep that followed a false report is over and
        // polling for room may be tried again.
        watchRoom_ = true;
        return false;
    }
    // Input has to be taken out even though nobody wants it, or POLLIN would stay set and every
    // later wait would return at once.
    if (pfd.revents & POLLIN) discardInput();
    return forRoom && (pfd.revents & (POLLOUT | POLLERR | POLLHUP));
}

// Reads until the queue is empty, which a non-blocking descriptor reports as EAGAIN. Only the
// terminal's master gets here, as watchInput_ is false for standard output.
void Simulator::discardInput() {
    char buf[256];
    for (;;) {
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // End of input or an error: nothing more will come that needs reading.
        watchInput_ = false;
        return;
    }
}

// Asks the slave, the reader's end, because FIONREAD counts what waits to be read at the end it is
// asked on. Bytes still on their way from the master are not in the count, which is why finish
// looks several times.
std::uint64_t Simulator::unreadBytes() const {
    int queued = 0;
    if (::ioctl(slave_, FIONREAD, &queued) != 0) systemError("ioctl FIONREAD");
    return static_cast<std::uint64_t>(queued);
}

std::uint64_t randomSeed() {
    std::random_device rd;
    // Two 32-bit draws fill the 64 bits. The widening to 64 bits comes before the shift, as
    // shifting a 32-bit value by 32 would be undefined.
    return std::uint64_t{rd()} << 32 | rd();
}

// Sets up in an order that counts: signals first, then terminal and link, then the simulator and
// its count file, and the device path last. After that it alternates between sending and being
// away, or just sends, and finally writes the counts as final.
int simulate(const Options& options) {
    // Blocked from here on except while waiting in ppoll, where they interrupt the wait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigset_t waitMask;
    // The old mask is kept for ppoll. A signal that arrives before the handlers are installed
    // stays pending and is delivered at the first wait, so it cannot kill the process halfway
    // through the setup.
    if (::sigprocmask(SIG_BLOCK, &stopSignals, &waitMask) != 0) systemError("sigprocmask");
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    if (::sigaction(SIGINT, &sa, nullptr) != 0 || ::sigaction(SIGTERM, &sa, nullptr) != 0)
        systemError("sigaction");
    // A closed standard output shows as EPIPE from write instead of killing the process.
    ::signal(SIGPIPE, SIG_IGN);

    // Drawn once and handed to the simulator, which writes it to the count file, so that a run
    // with a random seed can be repeated with --seed.
    const std::uint64_t seed = options.seed ? *options.seed : randomSeed();
    // Declared in this order because destruction goes backwards: if something throws, the
    // simulator goes first, then the link, and the terminal it points to last.
    std::optional<Pty> pty;
    std::optional<Link> link;
    if (!options.toStdout) {
        pty = openPty();
        if (!options.link.empty()) link.emplace(options.link, pty->slavePath);
    }
    Simulator sim(options, pty ? pty->master.get() : STDOUT_FILENO, pty ? pty->slave.get() : -1, seed, waitMask);
    sim.writeCounts(false);  // an unwritable count file shows up now, not at the end
    // Last of the setup: whoever waits for this line finds the port, link and counts ready.
    if (pty) {
        std::printf("%s\n", pty->slavePath.c_str());
        // Standard output is fully buffered when it is a pipe, so without the flush a program
        // waiting for the path would not see it.
        std::fflush(stdout);
    }
    if (options.restartAfterSeconds) {
        const auto up = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*options.restartAfterSeconds));
        const auto down = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.downSeconds));
        // Each round gets a full period of sending, counted from the moment run starts. The
        // --duration limit is kept inside the simulator and covers the time away as well.
        while (!sim.run(Clock::now() + up)) {
            // Before the closing below, which would discard the bytes the reader has not taken
            // yet.
            sim.finish();
            // Gone, as a unit switched off: the reader's device vanishes, the link with it.
            link.reset();
            // Closes both ends, after the link is gone, so the name does not point to a vanished
            // device.
            pty.reset();
            sim.writeCounts(false);
            // Stopped while away: pty is empty here, so the finish below is skipped. It has
            // already run for the terminal that was closed, and its pending unit and unread bytes
            // are accounted for.
            if (!sim.pause(Clock::now() + down)) break;
            pty = openPty();
            if (!options.link.empty()) link.emplace(options.link, pty->slavePath);
            // The simulator still holds the old descriptor numbers until this call, so it must
            // come before the next run. The path is printed after it, once terminal and link are
            // both ready again.
            sim.reattach(pty->master.get(), pty->slave.get());
            std::printf("%s\n", pty->slavePath.c_str());
            std::fflush(stdout);
        }
    } else {
        sim.run();
    }
    if (pty) sim.finish();
    pty.reset();  // closing the master hangs up the terminal; link and counts follow
    sim.writeCounts(true);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Looked at before anything is parsed, so a mistake elsewhere on the command line does not
    // keep the help or the version from being shown.
    switch (infoAsked(argc, argv)) {
    case Info::Help: std::fputs(kHelp, stdout); return 0;
    // CLOCKTEST_VERSION has to be a string literal, since it is joined with its neighbours at
    // compile time.
    case Info::Version: std::fputs("clocktest-sim " CLOCKTEST_VERSION "\n", stdout); return 0;
    case Info::None: break;
    }
    // Catching here is also what guarantees the cleanup: for an exception that nobody catches, C++
    // leaves it open whether destructors run, and the symbolic link could stay behind.
    try {
        const auto options = parseOptions(argc, argv);
        if (!options) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        return simulate(*options);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "clocktest-sim: %s (see --help)\n", e.message.c_str());
        return 2;
    } catch (const SystemError& e) {
        std::fprintf(stderr, "clocktest-sim: %s: %s\n", e.what.c_str(), std::strerror(e.error));
        return 1;
    }
}
