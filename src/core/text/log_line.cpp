// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/text/log_line.h"

#include <charconv>

namespace clocktest {

namespace {

void appendDecimal(std::string& out, int value) {
    // A 32-bit int needs at most 11 characters, as in -2147483648. to_chars writes no terminator,
    // so res.ptr marks the end.
    char buf[12];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

}  // namespace

std::string logLine(const LocalTime& time, Verdict verdict, std::string_view valueText,
                    std::string_view unitText) {
    const bool pass = verdict == Verdict::Pass;
    std::string line;
    // With two-digit times the fixed parts take at most 19 bytes, 1 + 8 + 3 + 1 + 6 on a pass, so
    // the appends stay within this reserve.
    line.reserve(32 + valueText.size() + unitText.size());
    line += ' ';
    appendDecimal(line, time.hour);
    line += ':';
    appendDecimal(line, time.minute);
    line += ':';
    appendDecimal(line, time.second);
    line += pass ? "..." : "..";
    line += valueText;
    line += ' ';
    line += unitText;
    line += pass ? " !!!\r\n" : " \xC3\x97\r\n";  // U+00D7 multiplication sign
    return line;
}

}  // namespace clocktest
