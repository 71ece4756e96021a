// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Numbers in text: reading the decimal numbers people type (limits, values), and writing
// numbers as the files this program writes carry them.

#include <charconv>
#include <string>
#include <string_view>

namespace clocktest {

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

// The shortest decimal text that reads back as the same number (std::to_chars), whatever
// the locale.
template <typename Number>
void appendNumber(std::string& out, Number value) {
    char buf[32];  // a double needs at most 24 characters, an int64 20
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

template <typename Number>
std::string numberText(Number value) {
    std::string out;
    appendNumber(out, value);
    return out;
}

}  // namespace clocktest
