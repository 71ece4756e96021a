// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/text/words.h"

#include <atomic>

namespace clocktest {

namespace {

// The forwarder's thread words its status while the window's thread may switch language.
std::atomic<Translator> installed{nullptr};

}  // namespace

void setTranslator(Translator translator) { installed.store(translator); }

std::string translate(const char* context, const char* text) {
    // Loaded once, so the test and the call use the same pointer even if another thread puts
    // nullptr back in between.
    const Translator t = installed.load();
    return t ? t(context, text) : std::string(text);
}

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // Only one digit is read: "%12" is the first argument followed by "2". A "%" at the very
        // end or before "0" is copied as it stands.
        if (c == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
            const auto n = static_cast<std::size_t>(pattern[i + 1] - '1');
            if (n < args.size()) {
                out += *(args.begin() + n);
                // Steps over the digit; the loop's own increment passes the "%".
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

}  // namespace clocktest
