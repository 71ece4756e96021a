// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace clocktest {

// What a barcode scan of a unit's serial number must look like. A scanner types the code
// and ends it with Enter; whitespace at either end (a scanner's prefix or suffix) is not
// part of the serial. The pattern is an ECMAScript regular expression that must match the
// whole serial; it is matched against the serial's UTF-8 bytes, so a non-ASCII character
// is written literally in it, never meant by "." or a class.
class SerialPattern {
public:
    // 1 to 64 printable ASCII characters: what a barcode carries, and never a control code
    // that a scanner mis-set to send Tab or a prefix would slip in.
    static constexpr const char* kDefault = "[[:print:]]{1,64}";

    // The default pattern.
    SerialPattern();
    // Empty, with the reason in Chinese in *why, when text is no usable expression.
    static std::optional<SerialPattern> make(std::string_view text, std::string* why = nullptr);

    struct Check {
        bool accepted = false;
        std::string serial;  // the scan without whitespace at its ends; "" clears the channel
        std::string reason;  // Chinese, when not accepted
    };
    // An empty scan is accepted and means "no serial": the unit left the channel.
    Check check(std::string_view scanned) const;

    const std::string& text() const { return text_; }
    // The pattern in plain words for the operator: "1 到 64 个可打印字符" for the default,
    // otherwise the expression itself.
    std::string describe() const;

private:
    struct Compiled;
    SerialPattern(std::shared_ptr<const Compiled> compiled, std::string text)
        : compiled_(std::move(compiled)), text_(std::move(text)) {}
    std::shared_ptr<const Compiled> compiled_;
    std::string text_;
};

}  // namespace clocktest
