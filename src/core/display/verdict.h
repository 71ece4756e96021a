// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace clocktest {

// A 24-bit colour as 0x00BBGGRR: red in the low byte.
using ColourValue = std::uint32_t;

namespace colours {
constexpr ColourValue kRed = 0x0000FF;
constexpr ColourValue kYellow = 0x00FFFF;
constexpr ColourValue kGreen = 0x00FF00;
constexpr ColourValue kBlue = 0xFF0000;
constexpr ColourValue kWhite = 0xFFFFFF;
constexpr ColourValue kBlack = 0x000000;
constexpr ColourValue kTeal = 0x808000;
}  // namespace colours

// Reads the leading decimal number of a text as the program's limit and values do:
// leading blanks (space, tab, ideographic space) are skipped, then an optional sign,
// digits with at most one decimal point; the longest such prefix is read and the rest
// ignored. The full-width digits, sign and point a Chinese input method types
// (U+FF10-FF19, U+FF0B, U+FF0D, U+FF0E) read as their ASCII forms: "２０" is 20. Text without a number gives 0. Digits beyond the float range give ±infinity
// (or 0 for a vanishing fraction) rather than an error.
float textToFloat(std::string_view text);

// The limit as the verdict compares against it, as a double for statistics: the float of
// the text at its shortest decimal form ("1.7" is 1.7, not 1.70000005).
double limitNumber(std::string_view text);

// Empty when text is a plain decimal number within the judgement's range, or is empty (no
// limit: see the README). Otherwise, in Chinese, what the judgement makes of it: "1e30",
// "inf" or "nan" are read only as far as textToFloat goes ("1e30" as 1, "inf" as 0), and
// a number beyond the float range passes every reading; the caller tells the user so.
std::string limitTextNote(std::string_view text);

enum class Verdict { Pass, Fail };

// Only a magnitude strictly above the limit fails; equal, smaller or not comparable
// (NaN cannot arise from textToFloat, but an infinite limit passes everything) pass.
Verdict judgeMagnitude(float magnitude, float limit);

// Channel 1 passes yellow, the others green; every failure is red.
ColourValue verdictColour(Verdict verdict, int channel);
std::string_view verdictLabel(Verdict verdict);  // "PASS" / "FAIL"

struct LocalTime {
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// One reading of the wall clock: the instant in UTC and the local offset in force then,
// so a reading's time is kept without ambiguity across midnight or a change of offset.
struct WallTime {
    std::int64_t utcMs = 0;
    int utcOffsetMin = 0;

    // The local time of day the log line shows.
    LocalTime local() const;
    // A time on 1 January 1970 whose local time of day is `time`; for tests and tools.
    static WallTime fromLocal(const LocalTime& time, int utcOffsetMin = 0);
};

// The wall clock, read once per reading so the log line, the record and every listener
// see one instant.
class WallClock {
public:
    virtual ~WallClock() = default;
    virtual WallTime now() const = 0;
};

class SystemWallClock final : public WallClock {
public:
    WallTime now() const override;
};

// One log line, e.g. " 9:5:7...+12 PPM !!!\r\n" or " 14:30:2..-150 PPM ×\r\n" (UTF-8;
// the cross is GBK A1 C1 once exported). No leading zeros in the time.
std::string logLine(const LocalTime& time, Verdict verdict, std::string_view valueText,
                    std::string_view unitText);

}  // namespace clocktest
