// SPDX-License-Identifier: GPL-3.0-or-later
// The limit record files: reading them safely whatever stands at their names, and saving
// a limit through the one atomic writer (files/file_write.h).
#include "core/limits/limit_store.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files/file_write.h"
#include "core/text/words.h"

namespace clocktest {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRecordHeader = "; clock test limit record\n[record]\n";
constexpr std::string_view kRecordSection = "[record]";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string loadFailMessage(MeasureMode mode) {
    switch (mode) {
    case MeasureMode::Ppm: return translate("LimitStore", "打开32KPPM数据库失败！");
    case MeasureMode::SecondsPerDay: return translate("LimitStore", "打开32Ksd数据库失败！");
    case MeasureMode::SecondsPerMonth: return translate("LimitStore", "打开32Ksm数据库失败！");
    }
    return {};
}

std::string saveFailMessage(MeasureMode mode) {
    switch (mode) {
    case MeasureMode::Ppm: return translate("LimitStore", "打开32KPPM数据库失败！");
    case MeasureMode::SecondsPerDay: return translate("LimitStore", "打开32KSD数据库失败！");
    case MeasureMode::SecondsPerMonth: return translate("LimitStore", "打开32KSM数据库失败！");
    }
    return {};
}


std::string escapeValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default: out += c;
        }
    }
    return out;
}

std::string unescapeValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[i + 1];
            const char decoded = next == '\\' ? '\\' : next == 'r' ? '\r' : next == 'n' ? '\n' : '\0';
            if (decoded != '\0') {
                out += decoded;
                ++i;
                continue;
            }
        }
        out += value[i];
    }
    return out;
}

std::string_view trimBlanks(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ~FileDescriptor() { close(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // False when the kernel reports a late write error on close (NFS and the like).
    bool close() {
        if (fd_ < 0) return true;
        const bool ok = ::close(fd_) == 0;
        fd_ = -1;
        return ok;
    }

private:
    int fd_;
};

// A record file counts as open for loading when it is a regular file we may read, and
// for saving when we may also write it: a limit file locked read-only (mode 0444, or
// owned by another user) still sets the limit; only a save to it fails. The type is
// checked on the open descriptor, and the open does not block, so a FIFO or device put
// in the file's place cannot hang the window.
enum class Access { Read, ReadWrite };

FileDescriptor openRecordFile(const fs::path& path, struct stat& info, Access access) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return fd;
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        (access == Access::ReadWrite && ::access(path.c_str(), R_OK | W_OK) != 0))
        return FileDescriptor(-1);
    return fd;
}

struct FilePrefix {
    std::string bytes;
    bool cut = false;  // the file went on beyond kMaxReadBytes
};

FilePrefix readPrefix(int fd) {
    FilePrefix prefix;
    std::string& bytes = prefix.bytes;
    bytes.assign(LimitStore::kMaxReadBytes + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {};
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    if (got > LimitStore::kMaxReadBytes) {
        bytes.resize(LimitStore::kMaxReadBytes);
        prefix.cut = true;
    }
    return prefix;
}

void appendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// UTF-16 text after its byte order mark, as UTF-8. A lone surrogate reads as U+FFFD and
// an odd last byte is dropped.
std::string utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    std::string out;
    out.reserve(bytes.size());
    const auto unit = [&](std::size_t i) {
        const auto hi = static_cast<std::uint8_t>(bytes[bigEndian ? i : i + 1]);
        const auto lo = static_cast<std::uint8_t>(bytes[bigEndian ? i + 1 : i]);
        return static_cast<std::uint32_t>(hi << 8 | lo);
    };
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        std::uint32_t code = unit(i);
        if (code >= 0xD800 && code <= 0xDBFF && i + 3 < bytes.size()) {
            const std::uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;
        appendUtf8(out, code);
    }
    return out;
}

// The file's text as UTF-8 with LF or CR LF line ends: UTF-16 with a byte order mark is
// converted, and a file whose lines end in a bare CR (no LF anywhere) gets LF instead.
// When the file was cut at the read bound, its last line, which may be cut short, is
// dropped: a cut limit must not pass for the whole one.
std::string recordText(std::string_view bytes, bool cut) {
    std::string text;
    if (bytes.starts_with("\xFF\xFE")) text = utf16ToUtf8(bytes.substr(2), false);
    else if (bytes.starts_with("\xFE\xFF")) text = utf16ToUtf8(bytes.substr(2), true);
    else text = bytes;
    if (text.find('\n') == std::string::npos) {
        for (char& c : text)
            if (c == '\r') c = '\n';
    }
    if (cut) {
        const auto lastLineFeed = text.rfind('\n');
        text.resize(lastLineFeed == std::string::npos ? 0 : lastLineFeed + 1);
    }
    return text;
}

// Writes field1 (or, when absent, the caption the file already holds) and field2 to the
// named file; a file that cannot be opened is left alone.
SaveOutcome saveRecord(const fs::path& path, std::optional<std::string_view> field1, const std::string& field2) {
    struct stat info {};
    const FileDescriptor fd = openRecordFile(path, info, Access::ReadWrite);
    if (!fd.valid()) return SaveOutcome::NotOpened;
    LimitRecord record;
    if (field1) {
        record.field1 = *field1;
    } else {
        const FilePrefix prefix = readPrefix(fd.get());
        record.field1 = parseLimitRecord(recordText(prefix.bytes, prefix.cut)).field1;
    }
    record.field2 = field2;
    // Through any symbolic links; the file keeps its permission bits.
    AtomicFile file;
    int error = file.open(path, LinkPolicy::Follow);
    if (error == 0) error = file.write(serializeLimitRecord(record));
    if (error == 0) error = file.finish();
    return error == 0 ? SaveOutcome::Written : SaveOutcome::WriteFailed;
}

}  // namespace

std::string serializeLimitRecord(const LimitRecord& record) {
    std::string out(kRecordHeader);
    out += "field1=" + escapeValue(record.field1) + '\n';
    out += "field2=" + escapeValue(record.field2) + '\n';
    return out;
}

LimitRecord parseLimitRecord(std::string_view fileBytes) {
    const std::string text = recordText(fileBytes, false);
    std::string_view bytes = text;
    if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
    LimitRecord record;
    bool inRecord = false;
    while (!bytes.empty()) {
        const auto end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        // A carriage return inside a value is always escaped, so a bare one ends the line.
        if (line.ends_with('\r')) line.remove_suffix(1);

        const std::string_view trimmed = trimBlanks(line);
        if (trimmed.starts_with('[')) {
            inRecord = trimmed == kRecordSection;
            continue;
        }
        const auto equals = line.find('=');
        if (!inRecord || equals == std::string_view::npos) continue;
        const std::string_view key = trimBlanks(line.substr(0, equals));
        const std::string_view value = line.substr(equals + 1);
        if (key == "field1") record.field1 = unescapeValue(value);
        else if (key == "field2") record.field2 = unescapeValue(value);
    }
    return record;
}

LimitStore::LimitStore(std::filesystem::path directory, SettingsHost& host)
    : directory_(std::move(directory)), host_(host) {}

std::string_view LimitStore::fileName(MeasureMode mode) {
    switch (mode) {
    case MeasureMode::Ppm: return "sx00.edb";
    case MeasureMode::SecondsPerDay: return "sx01.edb";
    case MeasureMode::SecondsPerMonth: return "sx02.edb";
    }
    return {};
}

LoadOutcome LimitStore::loadLimit() {
    const auto mode = currentMode(host_.radios());
    if (!mode) return LoadOutcome::NoMode;
    struct stat info {};
    const FileDescriptor fd = openRecordFile(directory_ / fileName(*mode), info, Access::Read);
    if (!fd.valid()) {
        host_.setLimitText("");
        return LoadOutcome::NotOpened;
    }
    const FilePrefix prefix = readPrefix(fd.get());
    host_.setLimitText(parseLimitRecord(recordText(prefix.bytes, prefix.cut)).field2);
    return LoadOutcome::Loaded;
}

SaveResult LimitStore::saveSettings() {
    const auto mode = currentMode(host_.radios());
    const std::string limit = host_.limitText();
    std::optional<std::string_view> caption;
    if (mode) caption = modeCaption(*mode);

    SaveResult result;
    if (mode) result.modeFile = saveRecord(directory_ / fileName(*mode), caption, limit);
    result.settingsFile = saveRecord(directory_ / kSettingsFile, caption, limit);
    return result;
}

std::string loadNotice(LoadOutcome outcome, std::optional<MeasureMode> mode) {
    if (outcome != LoadOutcome::NotOpened || !mode) return {};
    return loadFailMessage(*mode);
}

std::vector<std::string> saveNotices(const SaveResult& result, std::optional<MeasureMode> mode) {
    const auto failed = [](SaveOutcome outcome) {
        return outcome == SaveOutcome::NotOpened || outcome == SaveOutcome::WriteFailed;
    };
    std::vector<std::string> notices;
    if (mode && failed(result.modeFile)) notices.push_back(saveFailMessage(*mode));
    if (failed(result.settingsFile)) notices.push_back(translate("LimitStore", "打开上下限数据库失败！"));
    return notices;
}

}  // namespace clocktest
