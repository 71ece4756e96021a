// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/text/hostile_text.h"

#include <cstdint>
#include <cstdio>

namespace clocktest {

namespace {

// The length of the well-formed UTF-8 character at s[i], or 0 when there is none.
std::size_t characterLength(std::string_view s, std::size_t i, char32_t* code = nullptr) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t b = byte(i);
    if (b < 0x80) {
        if (code) *code = b;
        return 1;
    }
    std::size_t n = 0;
    char32_t c = 0;
    char32_t least = 0;
    // Bytes 80 to BF only continue a character, C0 and C1 could only begin overlong forms, and F5
    // upwards would exceed U+10FFFF, so none of them may lead.
    if (b >= 0xC2 && b <= 0xDF) n = 2, c = b & 0x1F, least = 0x80;
    else if (b >= 0xE0 && b <= 0xEF) n = 3, c = b & 0x0F, least = 0x800;
    else if (b >= 0xF0 && b <= 0xF4) n = 4, c = b & 0x07, least = 0x10000;
    else return 0;
    // A character cut off by the end of the text is refused before its missing bytes are read.
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    // E0 80 80 has the right shape but decodes to 0, below the 0x800 that needs three bytes, so it
    // is refused as overlong.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    // The code is stored only on success; callers must look at the length first.
    if (code) *code = c;
    return n;
}

void appendHexByte(std::string& out, std::uint8_t b) {
    char buf[5];
    std::snprintf(buf, sizeof buf, "\\x%02X", b);
    out += buf;
}

// Characters that change how the text around them is shown or that show as nothing.
bool invisible(char32_t c) {
    return (c >= 0x80 && c <= 0x9F) || c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = characterLength(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string escapedUtf8(std::string_view bytes, bool* changed) {
    const bool valid = isValidUtf8(bytes);
    if (changed) *changed = !valid;
    // Valid text goes back untouched, its backslashes not doubled. Only *changed tells a reader
    // which of the two forms it holds.
    if (valid) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = characterLength(bytes, i);
        if (n == 0) {
            appendHexByte(out, static_cast<std::uint8_t>(bytes[i]));
            // One byte is skipped, not a presumed sequence, so a good character right after a bad
            // byte is still found.
            ++i;
            continue;
        }
        // Once escapes are present, a backslash from the input is doubled to keep it apart from
        // them: a literal \x41 becomes \\x41.
        if (bytes[i] == '\\') out += '\\';
        out.append(bytes.substr(i, n));
        i += n;
    }
    return out;
}

std::string visibleText(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t c = 0;
        const std::size_t n = characterLength(utf8, i, &c);
        // A bad byte and an ASCII control are both handled as one byte, so a line feed becomes
        // \x0A and the step of one is right for either.
        if (n == 0 || c < 0x20 || c == 0x7F) {
            appendHexByte(out, static_cast<std::uint8_t>(utf8[i]));
            ++i;
            continue;
        }
        if (invisible(c)) {
            char buf[12];
            std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
            out += buf;
        } else {
            out.append(utf8.substr(i, n));
        }
        i += n;
    }
    return out;
}

bool isPlainNumber(std::string_view t) {
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    // Moves i past a run of digits and returns its length, which may be 0.
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        return i - from;
    };
    std::size_t mantissa = digits();
    if (i < t.size() && t[i] == '.') {
        ++i;
        mantissa += digits();
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "." and "+" do not.
    if (mantissa == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    // Anything left over, even a trailing space, means it is not a plain number.
    return i == t.size();
}

std::string csvCell(std::string_view field, CsvColumn column) {
    std::string shown = visibleText(field);
    // OWASP's list also names tab and CR; visibleText has already written those as text.
    const bool formula = !shown.empty() && (shown[0] == '=' || shown[0] == '+' || shown[0] == '-' || shown[0] == '@');
    // In a Number column "-3.5" stays as it is, while "-3+2" gets the apostrophe that makes a
    // spreadsheet take it as text; in other columns both get it.
    if (formula && !(column == CsvColumn::Number && isPlainNumber(shown))) shown.insert(0, 1, '\'');
    // Line breaks need no test here, since visibleText has turned them into escapes.
    if (shown.find_first_of(",\"") == std::string::npos) return shown;
    std::string quoted = "\"";
    for (const char c : shown) {
        // A quote inside a quoted cell is written twice: a"b becomes "a""b".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

}  // namespace clocktest
