// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace clocktest {

// UTF-8 to the GBK bytes the log files have always been written in (code page 936, as
// Qt's "GBK" encoder writes it: the euro sign is the single byte 0x80, the user-defined
// areas map as Windows maps them). A character GBK lacks (ñ, ĳ, Hangul, emoji …) is
// written as its four-byte GB18030 sequence, so a GB18030 reader gets it back instead of
// a "?". Only bytes that are not UTF-8 at all come out as "?", one per bad byte.
// Uses the C library's iconv; no Qt.
std::string utf8ToGbk(std::string_view utf8);

}  // namespace clocktest
