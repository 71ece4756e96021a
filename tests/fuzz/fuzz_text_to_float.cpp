// SPDX-License-Identifier: GPL-3.0-or-later
// The limit box's text to a number.
//
// textToFloat must agree with the C library's strtof on the leading decimal number that
// a plain reading of the text picks out (blanks, a sign, digits with at most one point,
// full-width forms read as ASCII), never give NaN, and carry the sign the text shows.

#include <cerrno>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/text/number_text.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text, float got, float want) {
    std::fprintf(stderr, "invariant broken: %s: got %.9g, want %.9g for %zu bytes:", what, static_cast<double>(got),
                 static_cast<double>(want), text.size());
    for (const unsigned char c : text.substr(0, 64)) std::fprintf(stderr, " %02X", c);
    std::fprintf(stderr, "\n");
    std::abort();
}

struct Prefix {
    bool negative = false;
    std::string number;  // digits and at most one point, as strtof is to read them
};

// The text with each full-width digit, sign and point (U+FF10-FF19, U+FF0B, U+FF0D,
// U+FF0E) replaced by its ASCII form; other bytes pass unchanged.
std::string asciiForms(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i, 2) == "\xEF\xBC" && i + 2 < text.size()) {
            const auto last = static_cast<unsigned char>(text[i + 2]);
            const char ascii = last >= 0x90 && last <= 0x99 ? static_cast<char>('0' + last - 0x90)
                               : last == 0x8B               ? '+'
                               : last == 0x8D               ? '-'
                               : last == 0x8E               ? '.'
                                                            : '\0';
            if (ascii != '\0') {
                out += ascii;
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

Prefix leadingNumber(std::string_view original) {
    const std::string forms = asciiForms(original);
    std::string_view text = forms;
    for (;;) {
        if (!text.empty() && (text[0] == ' ' || text[0] == '\t')) text.remove_prefix(1);
        else if (text.starts_with("\xE3\x80\x80")) text.remove_prefix(3);  // ideographic space
        else break;
    }
    Prefix p;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        p.negative = text[0] == '-';
        text.remove_prefix(1);
    }
    bool point = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9') p.number += c;
        else if (c == '.' && !point) { point = true; p.number += c; }
        else break;
    }
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool cLocale = std::setlocale(LC_NUMERIC, "C") != nullptr;
    (void)cLocale;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const float got = clocktest::textToFloat(text);
    if (std::isnan(got)) fail("NaN", text, got, 0.0f);

    const Prefix p = leadingNumber(text);
    const bool hasDigits = p.number.find_first_of("0123456789") != std::string::npos;
    float want = 0.0f;
    if (hasDigits) {
        errno = 0;
        want = std::strtof(p.number.c_str(), nullptr);  // overflow gives HUGE_VALF, infinity
        if (p.negative) want = -want;
    }
    // Below the normal range strtof may keep a denormal where textToFloat reads zero.
    const bool bothTiny = std::fabs(got) < FLT_MIN && std::fabs(want) < FLT_MIN;
    if (got != want && !bothTiny) fail("differs from strtof on the leading number", text, got, want);
    if (hasDigits && std::signbit(got) != p.negative) fail("sign differs from the text's", text, got, want);
    if (!hasDigits && got != 0.0f) fail("text without a number is not 0", text, got, want);
    return 0;
}
