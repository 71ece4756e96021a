// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Numbers as the files this program writes carry them: the shortest decimal text that
// reads back as the same number (std::to_chars), whatever the locale.

#include <charconv>
#include <string>

namespace clocktest {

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
