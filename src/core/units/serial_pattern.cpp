// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/units/serial_pattern.h"

#include <regex>

namespace clocktest {

struct SerialPattern::Compiled {
    std::regex re;
};

namespace {

std::string_view trimmed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

SerialPattern::SerialPattern() : SerialPattern(*make(kDefault)) {}

std::optional<SerialPattern> SerialPattern::make(std::string_view text, std::string* why) {
    const std::string pattern(trimmed(text));
    if (pattern.empty()) {
        if (why) *why = "格式是空的";
        return std::nullopt;
    }
    try {
        auto compiled = std::make_shared<Compiled>();
        compiled->re = std::regex(pattern, std::regex::ECMAScript);
        return SerialPattern(std::move(compiled), pattern);
    } catch (const std::regex_error&) {
        if (why) *why = "“" + pattern + "”不是有效的正则表达式";
        return std::nullopt;
    }
}

SerialPattern::Check SerialPattern::check(std::string_view scanned) const {
    Check c;
    c.serial = std::string(trimmed(scanned));
    if (c.serial.empty()) {
        c.accepted = true;
        return c;
    }
    try {
        c.accepted = std::regex_match(c.serial, compiled_->re);
    } catch (const std::regex_error&) {
        // The library gives up on a pattern too complex for this input rather than hang.
        c.reason = "序列号格式太复杂，无法检查，请在“格式”中改简单些";
        return c;
    }
    if (!c.accepted) c.reason = "不符合序列号格式（" + describe() + "），没有采用";
    return c;
}

std::string SerialPattern::describe() const {
    if (text_ == kDefault) return "1 到 64 个可打印字符";
    return "格式 " + text_;
}

}  // namespace clocktest
