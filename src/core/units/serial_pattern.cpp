// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/units/serial_pattern.h"

#include <regex>

#include "core/text/words.h"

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
        if (why) *why = translate("SerialPattern", "格式是空的");
        return std::nullopt;
    }
    try {
        auto compiled = std::make_shared<Compiled>();
        compiled->re = std::regex(pattern, std::regex::ECMAScript);
        return SerialPattern(std::move(compiled), pattern);
    } catch (const std::regex_error&) {
        if (why) *why = fill(translate("SerialPattern", "“%1”不是有效的正则表达式"), {pattern});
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
        c.reason = translate("SerialPattern", "序列号格式太复杂，无法检查，请在“格式”中改简单些");
        return c;
    }
    if (!c.accepted) c.reason = fill(translate("SerialPattern", "不符合序列号格式（%1），没有采用"), {describe()});
    return c;
}

std::string SerialPattern::describe() const {
    if (text_ == kDefault) return translate("SerialPattern", "1 到 64 个可打印字符");
    return fill(translate("SerialPattern", "格式 %1"), {text_});
}

}  // namespace clocktest
