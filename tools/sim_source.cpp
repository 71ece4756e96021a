// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim_source.h"

#include <algorithm>
#include <memory>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace clocksim {

namespace {
constexpr std::uint64_t kNever = ~std::uint64_t{0};
}  // namespace

std::uint16_t countForTenths(int tenths) {
    // ceil(tenths * 1024 / 625): the reading truncates count * 625 / 1024, and the
    // rounding up adds less than 625/1024 of a tenth, so the reading comes back exact.
    return static_cast<std::uint16_t>((tenths * 1024 + 624) / 625);
}

std::string shownText(int tenths, ShownUnit unit) {
    const int m = std::abs(tenths);
    std::string text = tenths >= 0 ? "+" : "-";
    switch (unit) {
    case ShownUnit::Ppm: return text + std::to_string(m / 10);
    case ShownUnit::SecondsPerDay: {
        const int tenthsOfSecond = m * 864 / 10000;  // m / 10 ppm x 0.0864 s, in 0.1 s
        return text + std::to_string(tenthsOfSecond / 10) + "." + std::to_string(tenthsOfSecond % 10);
    }
    case ShownUnit::SecondsPerMonth: return text + std::to_string(m * 2592 / 10000);
    }
    return text;
}

int tenthsOfCount(std::uint16_t count) { return static_cast<int>(count) * 625 / 1024; }

FrameBytes encodeFrame(std::uint8_t channel, int tenths) {
    const std::uint16_t count = countForTenths(std::abs(tenths));
    return {kSync1, kSync2, channel, static_cast<std::uint8_t>(tenths >= 0 ? 1 : 0),
            static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count & 0xFF)};
}

int tenthsForPpm(double ppm) {
    const long tenths = std::lround(std::clamp(ppm * 10.0, double{-kMaxTenths}, double{kMaxTenths}));
    return static_cast<int>(tenths);
}

std::optional<double> parseNumber(std::string_view text) {
    // from_chars takes no leading '+', and nothing but digits, '.' and '-' is wanted here:
    // no "inf", "nan" or hexadecimal.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("-0123456789.") != std::string_view::npos)
        return std::nullopt;
    double value = 0.0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    if (res.ec != std::errc{} || res.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

namespace {

std::optional<std::uint8_t> parseChannel(std::string_view text) {
    int value = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    if (res.ec != std::errc{} || res.ptr != text.data() + text.size()) return std::nullopt;
    if (value < kFirstChannel || value > kLastChannel) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

// Splits at every `sep`, keeping empty pieces so that "1,,2" can be refused.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(sep);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> parseChannelList(std::string_view text) {
    std::vector<std::uint8_t> channels;
    for (const auto part : split(text, ',')) {
        const auto dash = part.find('-');
        const auto first = parseChannel(part.substr(0, dash));
        const auto last = dash == std::string_view::npos ? first : parseChannel(part.substr(dash + 1));
        if (!first || !last || *first > *last) return std::nullopt;
        for (int ch = *first; ch <= *last; ++ch) {
            if (std::find(channels.begin(), channels.end(), ch) != channels.end()) return std::nullopt;
            channels.push_back(static_cast<std::uint8_t>(ch));
        }
    }
    return channels;
}

std::optional<Deviation> parseDeviation(std::string_view text) {
    const auto parts = split(text, ',');
    Deviation d;
    const auto ppm = parseNumber(parts.front());
    if (!ppm || std::abs(*ppm) > kMaxTenths / 10.0) return std::nullopt;
    d.ppm = *ppm;
    bool haveDrift = false;
    bool haveNoise = false;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto eq = parts[i].find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        const auto key = parts[i].substr(0, eq);
        const auto value = parseNumber(parts[i].substr(eq + 1));
        if (!value) return std::nullopt;
        if (key == "drift" && !haveDrift) {
            d.driftPpmPerMinute = *value;
            haveDrift = true;
        } else if (key == "noise" && !haveNoise && *value >= 0.0) {
            d.noiseSigmaPpm = *value;
            haveNoise = true;
        } else {
            return std::nullopt;
        }
    }
    return d;
}

std::array<Deviation, kChannelCount> defaultDeviations() {
    return {{
        {3.2, 0.0, 0.05},    // a good watch, slightly fast
        {-1.5, 0.0, 0.0},    // steady, slightly slow
        {-7.8, 0.1, 0.1},    // warming up: creeps towards zero by 1 ppm in ten minutes
        {11.4, 0.0, 0.3},    // fast and a little restless
        {-18.5, 0.0, 1.5},   // slow and noisy: about one reading in six is below -20 ppm
    }};
}

std::optional<Rotation> parseRotation(std::string_view text) {
    Rotation r;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        const auto eq = item.find('=');
        if (eq == std::string_view::npos || eq == 0) return std::nullopt;
        const std::string serial(item.substr(0, eq));
        for (const char c : serial)
            if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) return std::nullopt;
        const auto ppm = parseNumber(item.substr(eq + 1));
        if (!ppm || std::abs(*ppm) > kMaxTenths / 10.0) return std::nullopt;
        if (std::find(r.serials.begin(), r.serials.end(), serial) != r.serials.end()) return std::nullopt;
        r.serials.push_back(serial);
        r.ppm.push_back(*ppm);
    }
    if (r.serials.size() < 2) return std::nullopt;
    return r;
}

Generator::Generator(std::vector<std::uint8_t> channels, std::array<Deviation, kChannelCount> deviations,
                     FaultRates faults, std::uint64_t seed)
    : channels_(std::move(channels)), deviations_(deviations), faults_(faults), rng_(seed) {}

Unit Generator::next(double seconds) {
    const std::uint8_t channel = channels_[nextChannel_];
    const Deviation& d = deviations_[channel - kFirstChannel];
    double ppm = d.ppm + d.driftPpmPerMinute * seconds / 60.0;
    if (rotation_) ppm = rotation_->ppm[rotation_->unitAt(rotation_->placement(seconds), nextChannel_)];
    ppm += offsets_[channel - kFirstChannel];
    if (d.noiseSigmaPpm > 0.0) ppm += std::normal_distribution<double>(0.0, d.noiseSigmaPpm)(rng_);

    auto happens = [this](double p) { return std::bernoulli_distribution(p)(rng_); };
    Unit unit;
    unit.tenths = tenthsForPpm(ppm);
    unit.channel = happens(faults_.unknownChannel) ? kUnknownChannel : channel;
    if (unit.channel != kUnknownChannel) nextChannel_ = (nextChannel_ + 1) % channels_.size();

    const FrameBytes frame = encodeFrame(unit.channel, unit.tenths);
    unit.bytes.assign(frame.begin(), frame.end());
    std::uniform_int_distribution<std::size_t> position(0, kFrameSize - 1);
    // One draw picks the frame's fault, so --drop and --duplicate never hit one frame
    // together unless asked for: that pair can leave six bytes that no rule can doubt.
    const double fault = std::uniform_real_distribution<double>(0.0, 1.0)(rng_);
    const double dropEnd = faults_.drop, duplicateEnd = dropEnd + faults_.duplicate;
    const bool both = fault >= duplicateEnd && fault < duplicateEnd + faults_.dropAndDuplicate;
    const bool drop = fault < dropEnd || both;
    const bool duplicate = (fault >= dropEnd && fault < duplicateEnd) || both;
    if (drop) unit.bytes.erase(unit.bytes.begin() + static_cast<long>(position(rng_)));
    if (duplicate) {
        // Drawn over the bytes still there, after any drop.
        const auto at = unit.bytes.begin() +
                        static_cast<long>(std::uniform_int_distribution<std::size_t>(0, unit.bytes.size() - 1)(rng_));
        const std::uint8_t copy = *at;
        unit.bytes.insert(at, copy);
    }
    unit.frameLength = unit.bytes.size();
    // A drop and a duplicate can cancel out; the frame is then intact after all.
    unit.damaged = !std::equal(unit.bytes.begin(), unit.bytes.end(), frame.begin(), frame.end());

    if (happens(faults_.garbage)) {
        std::uniform_int_distribution<int> length(1, 8), byte(0, 255);
        for (int n = length(rng_); n > 0; --n) {
            int b = byte(rng_);
            while (b == kSync1 || b == kSync2) b = byte(rng_);
            unit.bytes.push_back(static_cast<std::uint8_t>(b));
        }
    }
    return unit;
}

bool Unit::reshaped() const {
    return damaged && frameLength == kFrameSize && bytes[0] == kSync1 && bytes[1] == kSync2;
}

std::optional<Unit> splitGarbage(Unit& unit) {
    if (unit.bytes.size() <= unit.frameLength) return std::nullopt;
    Unit garbage;
    garbage.pauseGarbage = true;
    garbage.bytes.assign(unit.bytes.begin() + static_cast<long>(unit.frameLength), unit.bytes.end());
    unit.bytes.resize(unit.frameLength);
    return garbage;
}

void Tally::record(const Unit& unit, std::size_t written) {
    bytes += written;
    if (unit.pauseGarbage) {
        garbage += written;
        return;
    }
    if (written == 0) {
        ++unsent;
        return;
    }
    const std::size_t frameWritten = std::min(written, unit.frameLength);
    garbage += written - frameWritten;
    if (unit.damaged || frameWritten < unit.frameLength) {
        ++damaged;
        if (unit.reshaped() && frameWritten == unit.frameLength) ++reshaped;
    } else if (written > frameWritten) {
        ++trailed;
    } else if (unit.channel == kUnknownChannel) {
        ++unknown;
    } else {
        ++intact[unit.channel - kFirstChannel];
    }
}

std::string frameLogLine(const Unit& unit, std::size_t written) {
    const std::size_t frameWritten = std::min(written, unit.frameLength);
    char kind = 'i';
    if (unit.damaged || frameWritten < unit.frameLength)
        kind = unit.reshaped() && frameWritten == unit.frameLength ? 'r' : 'd';
    else if (written > frameWritten)
        kind = 't';
    else if (unit.channel == kUnknownChannel)
        kind = 'u';
    std::string line{kind};
    line += ' ' + std::to_string(unit.channel) + ' ' + std::to_string(unit.tenths) + ' ';
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < frameWritten; ++i) {
        line += kHex[unit.bytes[i] >> 4];
        line += kHex[unit.bytes[i] & 0xF];
    }
    line += '\n';
    return line;
}

ChannelAccount accountChannel(const std::vector<SentFrame>& sent, const std::vector<std::string>& lines) {
    // Least-cost alignment of lines with frames, a lost intact frame or a false line
    // costing 1, an optional frame without a line nothing. Column j holds, for lines
    // consumed i, the best way to have dealt with the first j frames; only a band of
    // 2 * kAccountWindow + 1 values of i around the column's best is kept, so a long run
    // costs time in proportion to its length.
    // The first kFalseListed false lines of a path, newest first, shared between the
    // paths that branch from it: every cell is copied at every frame, and copying a list
    // of up to a thousand indices each time made the accounting of a full shift take
    // longer than sending it.
    struct FalseAt {
        std::size_t line;
        std::shared_ptr<const FalseAt> before;
    };
    struct Cell {
        std::uint64_t cost = kNever;
        std::uint64_t lost = 0, falseLines = 0, extra = 0;
        std::shared_ptr<const FalseAt> falseAt;
        std::size_t falseListed = 0;
        void noteFalse(std::size_t line) {
            if (falseListed >= kFalseListed) return;
            falseAt = std::make_shared<const FalseAt>(FalseAt{line, std::move(falseAt)});
            ++falseListed;
        }
    };
    const std::size_t n = lines.size();
    const auto better = [](const Cell& a, const Cell& b) { return a.cost < b.cost; };
    const std::size_t width = 2 * kAccountWindow + 1;
    std::vector<Cell> col(width), next(width);
    std::size_t base = 0;  // col[x] is i = base + x
    col[0].cost = 0;
    // Lines before the first frame can only be false.
    const auto closeColumn = [&](std::vector<Cell>& c, std::size_t from) {
        for (std::size_t x = 1; x < width && from + x <= n; ++x) {
            if (c[x - 1].cost == kNever) continue;
            Cell f = c[x - 1];
            ++f.cost;
            ++f.falseLines;
            f.noteFalse(from + x - 1);
            if (better(f, c[x])) c[x] = f;
        }
    };
    closeColumn(col, base);
    for (std::size_t j = 0; j < sent.size(); ++j) {
        const bool intact = sent[j].kind == SentFrame::Kind::Intact;
        // The band follows the best cells of the column. A run of equal values lets many
        // cells tie, some ahead of the log and some behind it; the band is centred on the
        // middle of them, so that neither side drags it away from the true path.
        std::size_t low = width, high = 0;
        std::uint64_t best = kNever;
        for (std::size_t x = 0; x < width; ++x) {
            if (col[x].cost < best) {
                best = col[x].cost;
                low = high = x;
            } else if (col[x].cost == best && best != kNever) {
                high = x;
            }
        }
        const std::size_t center = base + (low + high) / 2;
        const std::size_t nextBase = center > kAccountWindow ? center - kAccountWindow : 0;
        for (auto& c : next) c = Cell{};
        for (std::size_t x = 0; x < width; ++x) {
            const Cell& c = col[x];
            if (c.cost == kNever) continue;
            const std::size_t i = base + x;
            // The frame has no line.
            if (i >= nextBase && i - nextBase < width) {
                Cell skip = c;
                if (intact) {
                    ++skip.cost;
                    ++skip.lost;
                }
                if (better(skip, next[i - nextBase])) next[i - nextBase] = skip;
            }
            // Line i is this frame's.
            if (i < n && lines[i] == sent[j].text && i + 1 >= nextBase && i + 1 - nextBase < width) {
                Cell match = c;
                if (!intact) ++match.extra;
                if (better(match, next[i + 1 - nextBase])) next[i + 1 - nextBase] = match;
            }
        }
        std::swap(col, next);
        base = nextBase;
        closeColumn(col, base);
    }
    // Lines left after the last frame are false.
    Cell end;
    for (std::size_t x = 0; x < width; ++x) {
        if (col[x].cost == kNever || base + x > n) continue;
        Cell c = col[x];
        const std::size_t left = n - (base + x);
        c.cost += left;
        c.falseLines += left;
        for (std::size_t i = base + x; i < n && c.falseListed < kFalseListed; ++i) c.noteFalse(i);
        if (better(c, end)) end = c;
    }
    ChannelAccount a;
    a.lines = n;
    a.lost = end.lost;
    a.falseReadings = end.falseLines;
    a.extra = end.extra;
    a.matched = n - end.falseLines - end.extra;
    for (const FalseAt* f = end.falseAt.get(); f; f = f->before.get()) a.falseLines.push_back(f->line);
    std::reverse(a.falseLines.begin(), a.falseLines.end());
    return a;
}

std::string countFileText(const Tally& tally, std::uint64_t seed, std::uint64_t unread, bool final) {
    std::string text;
    auto line = [&text](std::string_view key, std::uint64_t value) {
        text += key;
        text += '=';
        text += std::to_string(value);
        text += '\n';
    };
    for (std::size_t i = 0; i < kChannelCount; ++i)
        line("ch" + std::to_string(i + kFirstChannel), tally.intact[i]);
    line("trailed", tally.trailed);
    line("unknown", tally.unknown);
    line("damaged", tally.damaged);
    line("reshaped", tally.reshaped);
    line("unsent", tally.unsent);
    line("garbage", tally.garbage);
    line("bytes", tally.bytes);
    line("seed", seed);
    line("unread", unread);
    line("final", final ? 1 : 0);
    return text;
}

}  // namespace clocksim
