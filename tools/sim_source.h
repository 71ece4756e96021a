// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The frame stream of the simulated test unit: per-channel deviation models, the frame
// encoding, fault injection and the accounting of what went on the line. No I/O here,
// so the stream can be checked against the program's own decoder.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace clocksim {

inline constexpr std::size_t kFrameSize = 6;
inline constexpr std::uint8_t kSync1 = 0xDB;
inline constexpr std::uint8_t kSync2 = 0xA9;
inline constexpr std::uint8_t kFirstChannel = 1;
inline constexpr std::uint8_t kLastChannel = 5;
inline constexpr std::size_t kChannelCount = kLastChannel - kFirstChannel + 1;
// A channel the unit does not have, for the unknown-channel fault.
inline constexpr std::uint8_t kUnknownChannel = 7;
// Count 65535 reads as 39999 tenths, 3999.9 ppm: the largest deviation a frame can carry.
inline constexpr int kMaxTenths = 39999;
// 115200 baud with 8N1 framing is ten bits a byte.
inline constexpr double kLineBytesPerSecond = 11520.0;
inline constexpr double kLineFramesPerSecond = kLineBytesPerSecond / kFrameSize;

using FrameBytes = std::array<std::uint8_t, kFrameSize>;

// The count whose reading, trunc(count * 625 / 1024) tenths, is exactly `tenths`
// (0 to kMaxTenths): the smallest count at or above tenths * 1024 / 625.
std::uint16_t countForTenths(int tenths);
// A frame carrying a signed deviation in tenths of a ppm; zero goes out as positive.
FrameBytes encodeFrame(std::uint8_t channel, int tenths);
// A deviation in ppm rounded to the nearest tenth and clamped to what a frame can carry.
int tenthsForPpm(double ppm);

// A decimal number with an optional sign, e.g. "-3.5", "+12", "0.25"; nothing else.
std::optional<double> parseNumber(std::string_view text);
// "1-5", "1,3,5", "4,2-3": channels 1 to 5 in the order given, each at most once.
std::optional<std::vector<std::uint8_t>> parseChannelList(std::string_view text);

// What one channel's clock does: a start value, a steady drift and gaussian noise on
// every reading.
struct Deviation {
    double ppm = 0.0;
    double driftPpmPerMinute = 0.0;
    double noiseSigmaPpm = 0.0;
};

// "PPM[,drift=PPM_PER_MINUTE][,noise=SIGMA_PPM]", e.g. "-3.5", "12,drift=0.2,noise=0.5".
// |PPM| must not exceed 3999.9 and the sigma must not be negative.
std::optional<Deviation> parseDeviation(std::string_view text);

// Five plausible clocks of both signs; channel 5 sits near -20 ppm with enough noise to
// cross it now and then, so a +/-20 ppm limit fails some of its readings.
std::array<Deviation, kChannelCount> defaultDeviations();

// Probabilities per frame, each 0 to 1. A frame suffers at most one of the first three
// (their sum is at most 1); garbage and the unknown channel are drawn independently.
struct FaultRates {
    double drop = 0.0;            // one random byte of the frame is left out
    double duplicate = 0.0;       // one random byte of the frame is sent twice
    double garbage = 0.0;         // 1 to 8 random bytes follow the frame
    double unknownChannel = 0.0;  // the frame is for channel 7
    double dropAndDuplicate = 0.0;  // both in one frame: it may keep six bytes and DB A9
};

// One frame slot of the stream, faults applied: what goes on the line for it.
struct Unit {
    std::vector<std::uint8_t> bytes;  // the frame, then any garbage
    std::size_t frameLength = 0;      // leading bytes of `bytes` that are the frame (5 to 7)
    std::uint8_t channel = 0;         // the channel the frame was made for: 1 to 5, or 7
    int tenths = 0;                   // the deviation it was made to carry, signed 0.1 ppm
    // The frame bytes differ from the six encoded ones. A duplicated final byte counts:
    // the reader still sees the six intact, but the frame was touched by a fault.
    bool damaged = false;
    // A garbage-only unit: the garbage of the frame before, sent in the pause after it.
    bool pauseGarbage = false;

    // Intact six bytes with garbage right behind them: a reader cannot tell the garbage
    // from the tail of a stretched frame, so it may drop the frame.
    bool trailed() const { return !damaged && !pauseGarbage && bytes.size() > frameLength; }
    // A drop and a duplicate that left six bytes starting DB A9 with another payload:
    // without a checksum this reads like an intact frame of another value.
    bool reshaped() const;
};

// Takes the garbage off a unit's frame, as a unit of its own for the pause after it;
// nothing when the unit carries no garbage.
std::optional<Unit> splitGarbage(Unit& unit);

// Garbage never holds DB or A9: either could pair with a neighbouring frame byte into a
// false sync and cost an intact frame, which would make the intact counts a lie.
// Clocks moved across the channels, as an operator does for a gauge R&R: n units of
// known deviation, each placement lasting placeSeconds. In placement p the i-th channel
// of the round robin (0-based) holds unit (p + i) mod n, so n placements put every unit
// once on every channel (when there are no more channels than units) and no unit on two
// channels at once. The channel then reads the unit's deviation instead of its own, with
// the channel's noise and offset.
struct Rotation {
    std::vector<std::string> serials;
    std::vector<double> ppm;  // each unit's deviation
    double placeSeconds = 30.0;

    std::size_t placement(double seconds) const { return static_cast<std::size_t>(seconds / placeSeconds); }
    std::size_t unitAt(std::size_t placement, std::size_t channelIndex) const {
        return (placement + channelIndex) % serials.size();
    }
};

// "SERIAL=PPM,SERIAL=PPM,…": at least two units, distinct serials of printable ASCII
// without ',' or '=', |PPM| at most 3999.9.
std::optional<Rotation> parseRotation(std::string_view text);

class Generator {
public:
    Generator(std::vector<std::uint8_t> channels, std::array<Deviation, kChannelCount> deviations,
              FaultRates faults, std::uint64_t seed);

    // Every clock on channel k reads offsets[k - 1] ppm high: a biased channel.
    void setOffsets(const std::array<double, kChannelCount>& offsets) { offsets_ = offsets; }
    void setRotation(Rotation rotation) { rotation_ = std::move(rotation); }
    const std::optional<Rotation>& rotation() const { return rotation_; }

    // The next slot of the round robin, `seconds` after the start of the run (drift runs
    // from there). An unknown-channel frame takes the slot without advancing the robin.
    Unit next(double seconds);

private:
    std::vector<std::uint8_t> channels_;
    std::array<Deviation, kChannelCount> deviations_;
    std::array<double, kChannelCount> offsets_{};
    std::optional<Rotation> rotation_;
    FaultRates faults_;
    std::mt19937_64 rng_;
    std::size_t nextChannel_ = 0;
};

// What reached the line. A frame is intact when its six bytes went out unmodified and
// contiguous; intact frames for channels 1 to 5 are counted per channel.
struct Tally {
    // Intact frames not trailed by garbage at once.
    std::array<std::uint64_t, kChannelCount> intact{};
    std::uint64_t trailed = 0;   // intact frames (any channel) with garbage right behind
    std::uint64_t reshaped = 0;  // damaged frames that kept six bytes and DB A9 (see Unit)
    std::uint64_t unknown = 0;  // intact channel-7 frames not trailed
    std::uint64_t damaged = 0;  // frames a fault changed, or cut short by the end of the run
    std::uint64_t unsent = 0;   // frames never written because the line was still busy
    std::uint64_t garbage = 0;  // garbage bytes written
    std::uint64_t bytes = 0;    // every byte written

    // Books a unit of which the first `written` bytes went out (all, some or none).
    void record(const Unit& unit, std::size_t written);
};

// The count file: one key=value line each, keys ch1..ch5, trailed, unknown, damaged,
// reshaped, unsent, garbage, bytes, then seed, unread (bytes the terminal still held for its reader when it
// was closed) and final (1 once the simulator has stopped).
std::string countFileText(const Tally& tally, std::uint64_t seed, std::uint64_t unread, bool final);

// ---------------------------------------------------------------- false readings

// What a frame the simulator made to read `tenths` tenths of a ppm must show, signed,
// in each of the instrument's units, worked out here in whole numbers from the units'
// definitions alone (1 ppm is 0.0864 s a day and 2.592 s a 30-day month; each figure cut
// toward zero: ppm whole, s/day to a tenth, s/month whole). The accounting's expected
// values come from here, not from the program under test.
enum class ShownUnit { Ppm, SecondsPerDay, SecondsPerMonth };
std::string shownText(int tenths, ShownUnit unit);
// The tenths of a ppm a frame's count stands for: count x 625 / 1024, cut toward zero.
int tenthsOfCount(std::uint16_t count);

// One frame as the accounting sees it: what it was made to read as, and whether a
// reader must log it.
struct SentFrame {
    enum class Kind {
        Intact,   // must be logged, with this text
        Optional  // trailed or damaged: may be logged, with this text or (if damaged) not
    };
    Kind kind = Kind::Intact;
    std::string text;  // the signed value text the program logs for it, e.g. "-1.2"
};

// A channel's log against the frames sent for it.
struct ChannelAccount {
    std::uint64_t lines = 0;
    std::uint64_t matched = 0;  // lines that are an intact frame's reading, in order
    std::uint64_t extra = 0;    // lines that are a trailed or damaged frame's true value
    std::uint64_t falseReadings = 0;  // lines whose value no frame of the channel carried there
    std::uint64_t lost = 0;     // intact frames with no line
    std::vector<std::size_t> falseLines;  // indices of the first kFalseListed false lines
};
inline constexpr std::size_t kFalseListed = 1000;

// Lines must be the intact frames' texts in order, with optional frames' texts anywhere
// between. The accounting finds the alignment with the fewest lost frames plus false
// lines, looking at most kAccountWindow lines either side of the best ones so far: a
// false line is one that fits no frame there. A false line that happens to read as a nearby
// frame of its channel did is not false, by definition.
inline constexpr std::size_t kAccountWindow = 128;
ChannelAccount accountChannel(const std::vector<SentFrame>& sent, const std::vector<std::string>& lines);

// The frame log written by --frame-log: one line per unit that reached the line, in
// order: KIND CHANNEL TENTHS HEX, KIND being i (intact), t (trailed), d (damaged), r
// (reshaped, a damaged frame of six bytes starting DB A9) or u (intact, channel 7), and
// HEX the frame bytes as written.
std::string frameLogLine(const Unit& unit, std::size_t written);

}  // namespace clocksim
