// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/text/number_text.h"

#include "core/text/hostile_text.h"
#include "core/text/words.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <limits>

namespace clocktest {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A Chinese input method types full-width forms: U+FF10-FF19 digits, U+FF0B plus,
// U+FF0D minus, U+FF0E point, U+3000 space. Each is read as its ASCII counterpart;
// '\0' for any other character. `length` gets the UTF-8 length of what was looked at.
char asciiOfFullWidth(std::string_view text, std::size_t& length) {
    length = 1;
    if (text.size() < 3) return '\0';
    const auto b0 = static_cast<unsigned char>(text[0]);
    const auto b1 = static_cast<unsigned char>(text[1]);
    const auto b2 = static_cast<unsigned char>(text[2]);
    if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) {
        length = 3;
        return ' ';
    }
    if (b0 != 0xEF || b1 != 0xBC) return '\0';
    length = 3;
    if (b2 >= 0x90 && b2 <= 0x99) return static_cast<char>('0' + (b2 - 0x90));
    if (b2 == 0x8B) return '+';
    if (b2 == 0x8D) return '-';
    if (b2 == 0x8E) return '.';
    length = 1;
    return '\0';
}

// The run of blanks, signs, digits and points the text starts with, in ASCII.
std::string asciiNumberPrefix(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        std::size_t length = 1;
        char c = text.front();
        if (static_cast<unsigned char>(c) >= 0x80) c = asciiOfFullWidth(text, length);
        if (!isDigit(c) && c != '+' && c != '-' && c != '.' && c != ' ' && c != '\t') break;
        out += c;
        text.remove_prefix(length);
    }
    return out;
}

std::string_view skipBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

}  // namespace

float textToFloat(std::string_view original) {
    // Readings and typed ASCII take the direct road; anything else is read in ASCII first.
    std::string converted;
    std::string_view text = original;
    const bool ascii = std::all_of(original.begin(), original.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
        converted = asciiNumberPrefix(original);
        text = converted;
    }
    text = skipBlanks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::size_t end = 0;
    bool digits = false, point = false, wholeNonZero = false;
    for (; end < text.size(); ++end) {
        const char c = text[end];
        if (isDigit(c)) {
            digits = true;
            if (!point) wholeNonZero = wholeNonZero || c != '0';
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!digits) return 0.0f;

    float value = 0.0f;
    const auto res = std::from_chars(text.data(), text.data() + end, value, std::chars_format::fixed);
    if (res.ec == std::errc::result_out_of_range) {
        // A long run of whole digits overflows; a tiny fraction underflows.
        value = wholeNonZero ? std::numeric_limits<float>::infinity() : 0.0f;
    }
    return negative ? -value : value;
}

double limitNumber(std::string_view text) {
    const float f = textToFloat(text);
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, f);
    double d = static_cast<double>(f);
    std::from_chars(buf, res.ptr, d);
    return d;
}

std::string limitTextNote(std::string_view text) {
    // The run textToFloat reads, in ASCII, and what follows it.
    std::string number;
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t length = 1;
        char c = rest.front();
        if (static_cast<unsigned char>(c) >= 0x80) c = asciiOfFullWidth(rest, length);
        if (!isDigit(c) && c != '+' && c != '-' && c != '.' && c != ' ' && c != '\t') break;
        if (c != ' ' && c != '\t') number += c;
        rest.remove_prefix(length);
    }
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\r' || rest.front() == '\n'))
        rest.remove_prefix(1);
    if (number.empty() && rest.empty()) return {};
    const float value = textToFloat(text);
    char shown[32];
    const auto end = std::to_chars(shown, shown + sizeof shown, value).ptr;
    const std::string quoted = visibleText(text);
    if (!rest.empty() || !isPlainNumber(number) || number.find_first_of("eE") != std::string::npos)
        return fill(translate("Verdict", "上下限“%1”不是一个普通的数，只能按 %2 判定"),
                    {quoted, std::string_view(shown, static_cast<std::size_t>(end - shown))});
    if (std::isinf(value))
        return fill(translate("Verdict", "上下限“%1”超出能判定的范围（最大约 3.4e38），所有读数都会判为合格"), {quoted});
    return {};
}

}  // namespace clocktest
