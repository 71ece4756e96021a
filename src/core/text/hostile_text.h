// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Text that came from outside (a scanner, a file, the serial line, a server) on its way
// into the record and out to files a person opens: kept whole, but never able to act.

#include <string>
#include <string_view>

namespace clocktest {

// True when bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing past
// U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// bytes as valid UTF-8, losslessly: when bytes are not UTF-8, each byte that is no part
// of a well-formed character is written "\xNN" (two upper-case hex digits) and each
// backslash "\\", so the original bytes can be read back. Valid text comes back unchanged.
// *changed (if given) says whether anything was escaped.
std::string escapedUtf8(std::string_view bytes, bool* changed = nullptr);

// The text as a person should see it in a file or on paper: a control character
// (C0, DEL) as "\xNN", a C1 control, a bidirectional mark, override or isolate and a
// zero-width character as "U+NNNN", a byte that is no part of UTF-8 as "\xNN". A line
// end is a control character too, so the result is always one line.
std::string visibleText(std::string_view utf8);

// What a CSV cell holds, by its column's kind.
enum class CsvColumn {
    Number,  // a reading's shown value or a limit: a plain decimal number stays a number
    Text,    // a serial, a mode, a verdict: never read as a formula
};

// One CSV cell: visibleText, then a leading apostrophe when a spreadsheet would take it
// as a formula (it starts with = + - @, unless it is a plain decimal number in a Number
// column); quoted as RFC 4180 asks when it holds a comma or quote.
std::string csvCell(std::string_view field, CsvColumn column);

// True for "+1.7", "-0.5", "20", "1e3": what a spreadsheet reads as that number and nothing
// else.
bool isPlainNumber(std::string_view text);

}  // namespace clocktest
