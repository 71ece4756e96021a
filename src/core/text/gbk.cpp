// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/text/gbk.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <stdexcept>

namespace clocktest {

namespace {

// Where code page 936 as the log files have always been written (Qt's "GBK", after
// Windows) differs from the C library's GB18030, which follows the 2005 table: the euro
// sign, one stray private-use character, and the private-use characters that GB18030-2005
// gave to real characters while Windows keeps them at their old two-byte codes. Every
// other character GBK has is encoded alike by both (tests/gbk_test.cpp checks all of the
// Basic Multilingual Plane against Qt).
struct PrivateUseRun {
    char32_t first;
    char32_t last;
    unsigned firstCode;  // lead byte << 8 | trail byte
};

constexpr std::array<PrivateUseRun, 9> kRuns{{
    {0xE76C, 0xE76C, 0xA2E3},
    {0xE78D, 0xE793, 0xA6D9},
    {0xE794, 0xE795, 0xA6EC},
    {0xE796, 0xE796, 0xA6F3},
    {0xE7C7, 0xE7C7, 0xA8BC},
    {0xE7C8, 0xE7C8, 0xA8BF},
    {0xE7E7, 0xE7F3, 0xA989},
    {0xE815, 0xE843, 0xFE50},  // FE50 … FE7E
    {0xE844, 0xE864, 0xFE80},  // FE80 … FEA0: 7F is never a trail byte
}};

bool appendWindowsOnly(char32_t cp, std::string& out) {
    if (cp == 0x20AC) {
        out += '\x80';
        return true;
    }
    if (cp == 0xF8F5) {
        out += '\xFF';
        return true;
    }
    for (const auto& run : kRuns) {
        if (cp >= run.first && cp <= run.last) {
            const unsigned code = run.firstCode + (cp - run.first);
            out += static_cast<char>(code >> 8);
            out += static_cast<char>(code & 0xFF);
            return true;
        }
    }
    return false;
}

// Length of the well-formed UTF-8 sequence at text[i] and its code point; 0 when the
// bytes there are not UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
std::size_t decodeUtf8(std::string_view text, std::size_t i, char32_t& cp) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    std::size_t len;
    char32_t min;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2, min = 0x80, cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, min = 0x800, cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, min = 0x10000, cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (i + len > text.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

class Gb18030 {
public:
    Gb18030() : cd_(::iconv_open("GB18030", "UTF-8")) {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv has no GB18030 converter");
    }
    ~Gb18030() { ::iconv_close(cd_); }
    Gb18030(const Gb18030&) = delete;
    Gb18030& operator=(const Gb18030&) = delete;

    // One well-formed character; false if the converter has no code for it.
    bool append(std::string_view utf8Char, std::string& out) {
        char buffer[8];
        char* in = const_cast<char*>(utf8Char.data());
        std::size_t inLeft = utf8Char.size();
        char* o = buffer;
        std::size_t outLeft = sizeof buffer;
        if (::iconv(cd_, &in, &inLeft, &o, &outLeft) == static_cast<std::size_t>(-1)) {
            ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
            return false;
        }
        out.append(buffer, o);
        return true;
    }

private:
    iconv_t cd_;
};

}  // namespace

std::string utf8ToGbk(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    Gb18030 gb18030;
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp = 0;
        const std::size_t len = decodeUtf8(utf8, i, cp);
        if (len == 0) {
            out += '?';
            ++i;
            continue;
        }
        if (len == 1) {
            out += static_cast<char>(cp);
        } else if (!appendWindowsOnly(cp, out) && !gb18030.append(utf8.substr(i, len), out)) {
            out += '?';
        }
        i += len;
    }
    return out;
}

}  // namespace clocktest
