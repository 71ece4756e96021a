// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/units/serial_pattern.h"

#include <re2/re2.h>

#include "core/text/words.h"

namespace clocktest {

struct SerialPattern::Compiled {
    explicit Compiled(const std::string& pattern, const RE2::Options& options) : re(pattern, options) {}
    RE2 re;
};

namespace {

std::string_view trimmed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// Why RE2 refused a pattern, in words an operator can act on.
std::string refusal(RE2::ErrorCode code) {
    switch (code) {
    case RE2::ErrorBadEscape:
        return translate("SerialPattern", "有不认识的转义（注意：不支持 \\1 这样的反向引用）");
    case RE2::ErrorBadPerlOp:
        return translate("SerialPattern", "有不支持的写法（注意：不支持 (?= ) 这样的前后断言）");
    case RE2::ErrorBadCharClass:
    case RE2::ErrorBadCharRange:
    case RE2::ErrorMissingBracket: return translate("SerialPattern", "方括号 [ ] 写得不对");
    case RE2::ErrorMissingParen:
    case RE2::ErrorUnexpectedParen: return translate("SerialPattern", "圆括号 ( ) 不配对");
    case RE2::ErrorRepeatSize: return translate("SerialPattern", "重复次数 { } 写得不对或超过 1000");
    case RE2::ErrorRepeatArgument:
    case RE2::ErrorRepeatOp: return translate("SerialPattern", "* + ? 前面缺少内容");
    case RE2::ErrorPatternTooLarge: return translate("SerialPattern", "格式太大");
    default: return translate("SerialPattern", "写法有误");
    }
}

}  // namespace

SerialPattern::SerialPattern() : SerialPattern(*make(kDefault)) {}

std::optional<SerialPattern> SerialPattern::make(std::string_view text, std::string* why) {
    const std::string pattern(trimmed(text));
    if (pattern.empty()) {
        if (why) *why = translate("SerialPattern", "格式是空的");
        return std::nullopt;
    }
    RE2::Options options;  // UTF-8: "." and a class take whole characters
    options.set_log_errors(false);
    // A pattern whose automaton would need more than this is refused when set, never slow
    // when matched: 1 MiB holds any serial pattern a person writes.
    options.set_max_mem(std::int64_t{1} << 20);
    auto compiled = std::make_shared<const Compiled>(pattern, options);
    if (!compiled->re.ok()) {
        if (why)
            *why = fill(translate("SerialPattern", "“%1”不是有效的正则表达式：%2"),
                        {pattern, refusal(compiled->re.error_code())});
        return std::nullopt;
    }
    return SerialPattern(std::move(compiled), pattern);
}

SerialPattern::Check SerialPattern::check(std::string_view scanned) const {
    Check c;
    c.serial = std::string(trimmed(scanned));
    if (c.serial.empty()) {
        c.accepted = true;
        return c;
    }
    // RE2 never backtracks: the time grows with the scan's length alone, whatever the pattern.
    c.accepted = RE2::FullMatch(c.serial, compiled_->re);
    if (!c.accepted) c.reason = fill(translate("SerialPattern", "不符合序列号格式（%1），没有采用"), {describe()});
    return c;
}

std::string SerialPattern::describe() const {
    if (text_ == kDefault) return translate("SerialPattern", "1 到 64 个可打印字符");
    return fill(translate("SerialPattern", "格式 %1"), {text_});
}

}  // namespace clocktest
