// SPDX-License-Identifier: GPL-3.0-or-later
// The limit file reader, and the writer's round trip.
//
// Any bytes may sit in a limit file. Reading them must not crash and can only give
// fields made of what the file held; what is read must survive being saved and read
// again; and any two field texts, saved, must read back unchanged, with LF or CR LF line
// ends and with or without a byte order mark.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/limits/limit_store.h"

using namespace clocktest;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

std::string withCrLf(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

void checkRoundTrip(const LimitRecord& record) {
    const std::string saved = serializeLimitRecord(record);
    if (parseLimitRecord(saved) != record) fail("saved record reads back different");
    if (parseLimitRecord(withCrLf(saved)) != record) fail("saved record with CR LF reads back different");
    if (parseLimitRecord("\xEF\xBB\xBF" + saved) != record) fail("saved record after a BOM reads back different");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The input as a whole file.
    const LimitRecord read = parseLimitRecord(bytes);
    // Escapes only ever shrink a value, so a field can hold no more than the file did;
    // UTF-16 text grows by at most half again as UTF-8 (two bytes to three).
    const bool utf16 = bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
    const std::size_t bound = utf16 ? size / 2 * 3 : size;
    if (read.field1.size() + read.field2.size() > bound) fail("fields longer than the file");
    checkRoundTrip(read);

    // The input as two field texts, split where its first byte says.
    if (size > 0) {
        const std::size_t cut = 1 + data[0] % size;
        checkRoundTrip(LimitRecord{std::string(bytes.substr(1, cut - 1)), std::string(bytes.substr(cut))});
    }
    return 0;
}
