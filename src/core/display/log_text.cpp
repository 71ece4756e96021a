// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/display/log_text.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace clocktest {

namespace {

// 64 KiB chunks: a program line never straddles two, and a full chunk wastes at most the
// tail a line did not fit into (under 4 KiB, usually under 30 bytes).
constexpr std::size_t kChunkBits = 16;
constexpr std::size_t kChunkBytes = std::size_t{1} << kChunkBits;
// Longer lines are kept on their own, so a chunk is never mostly one line.
constexpr std::size_t kLongestPooled = 4096;
// An edited line of this size or more is kept on its own: typing into it then changes it
// in place instead of leaving a stale copy in a chunk at every key.
constexpr std::size_t kLongestEditedPooled = 64;
// Entry: bit 63 set, a line kept on its own (its index in own_ below); otherwise the byte
// offset over all chunks in bits 16..62 and the length in bits 0..15.
constexpr std::uint64_t kOwnFlag = std::uint64_t{1} << 63;
constexpr unsigned kLengthBits = 16;
constexpr std::uint64_t kLengthMask = (std::uint64_t{1} << kLengthBits) - 1;

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::size_t utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    for (const char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        if ((b & 0xC0) != 0x80) ++units;  // a character starts here
        if (b >= 0xF0) ++units;           // outside the BMP: a surrogate pair
    }
    return units;
}

std::size_t byteOffsetOfUtf16(std::string_view utf8, std::size_t units) {
    std::size_t i = 0;
    while (i < utf8.size() && units > 0) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        units -= std::min<std::size_t>(units, b >= 0xF0 ? 2 : 1);
        ++i;
        while (i < utf8.size() && isContinuation(utf8[i])) ++i;
    }
    return i;
}

std::size_t findLineBreak(std::string_view utf8, std::size_t from, std::size_t* breakLength) {
    for (std::size_t i = from; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (c == '\n') {
            *breakLength = 1;
            return i;
        }
        if (c == '\r') {
            *breakLength = i + 1 < utf8.size() && utf8[i + 1] == '\n' ? 2 : 1;
            return i;
        }
        // U+2028 and U+2029, the line and paragraph separators: E2 80 A8 / A9.
        if (c == '\xE2' && i + 2 < utf8.size() && utf8[i + 1] == '\x80' &&
            (utf8[i + 2] == '\xA8' || utf8[i + 2] == '\xA9')) {
            *breakLength = 3;
            return i;
        }
    }
    *breakLength = 0;
    return utf8.size();
}

LogText::LogText() : entries_(1, 0) {}

LogText::LogText(std::string_view utf8) : LogText() { append(utf8); }

LogText::LogText(LogText&& other) noexcept
    : chunks_(std::move(other.chunks_)),
      entries_(std::move(other.entries_)),
      own_(std::move(other.own_)),
      freeOwn_(std::move(other.freeOwn_)),
      units_(std::exchange(other.units_, 0)) {
    other.chunks_.clear();
    other.own_.clear();
    other.freeOwn_.clear();
    other.entries_.assign(1, 0);  // a moved-from text is the empty text
}

LogText& LogText::operator=(LogText&& other) noexcept {
    if (this == &other) return *this;
    chunks_ = std::move(other.chunks_);
    entries_ = std::move(other.entries_);
    own_ = std::move(other.own_);
    freeOwn_ = std::move(other.freeOwn_);
    units_ = std::exchange(other.units_, 0);
    other.chunks_.clear();
    other.own_.clear();
    other.freeOwn_.clear();
    other.entries_.assign(1, 0);
    return *this;
}

LogText::~LogText() = default;

std::string_view LogText::line(std::size_t i) const {
    const Entry e = entries_[i];
    if (e & kOwnFlag) return own_[static_cast<std::size_t>(e & ~kOwnFlag)];
    const std::size_t length = e & kLengthMask;
    if (length == 0) return {};
    const std::size_t offset = e >> kLengthBits;
    return {chunks_[offset >> kChunkBits].data() + (offset & (kChunkBytes - 1)), length};
}

std::size_t LogText::lineBytes(Entry e) const {
    if (e & kOwnFlag) return own_[static_cast<std::size_t>(e & ~kOwnFlag)].size();
    return e & kLengthMask;
}

LogText::Entry LogText::put(std::string_view bytes) {
    if (bytes.empty()) return 0;
    if (bytes.size() >= kLongestPooled) return putEdited(bytes);
    if (chunks_.empty() || chunks_.back().size() + bytes.size() > kChunkBytes) {
        chunks_.emplace_back();
    }
    std::vector<char>& chunk = chunks_.back();
    if (chunk.size() + bytes.size() > chunk.capacity()) {
        // Small texts (an undo step, a pasted word) take small chunks; a log's chunks grow
        // to their full size in a few doublings.
        chunk.reserve(std::min(kChunkBytes, std::max({chunk.size() + bytes.size(), chunk.capacity() * 2, std::size_t{64}})));
    }
    const std::size_t offset = ((chunks_.size() - 1) << kChunkBits) | chunk.size();
    chunk.insert(chunk.end(), bytes.begin(), bytes.end());
    return (static_cast<std::uint64_t>(offset) << kLengthBits) | bytes.size();
}

LogText::Entry LogText::putEdited(std::string_view bytes) {
    if (bytes.size() < kLongestEditedPooled) return put(bytes);
    std::uint32_t slot;
    if (!freeOwn_.empty()) {
        slot = freeOwn_.back();
        freeOwn_.pop_back();
        own_[slot].assign(bytes);
    } else {
        slot = static_cast<std::uint32_t>(own_.size());
        own_.emplace_back(bytes);
    }
    return kOwnFlag | slot;
}

void LogText::release(Entry e) {
    if (!(e & kOwnFlag)) return;  // pooled bytes stay where they are until the text goes
    const auto slot = static_cast<std::uint32_t>(e & ~kOwnFlag);
    std::string().swap(own_[slot]);
    freeOwn_.push_back(slot);
}

void LogText::setLast(std::string_view bytes) {
    Entry& last = entries_.back();
    if (last & kOwnFlag) {
        own_[static_cast<std::size_t>(last & ~kOwnFlag)].assign(bytes);
        return;
    }
    last = putEdited(bytes);
}

void LogText::joinLast(std::string_view bytes) {
    if (bytes.empty()) return;
    Entry& last = entries_.back();
    if (last & kOwnFlag) {
        own_[static_cast<std::size_t>(last & ~kOwnFlag)].append(bytes);
    } else if ((last & kLengthMask) == 0) {
        last = put(bytes);  // the usual case: a line after the last line break
    } else {
        // Copied first: the new bytes may go into the chunk the old ones are in.
        std::string joined(line(lineCount() - 1));
        joined.append(bytes);
        setLast(joined);
    }
}

void LogText::append(std::string_view utf8) {
    std::size_t breakLength = 0;
    std::size_t at = findLineBreak(utf8, 0, &breakLength);
    joinLast(utf8.substr(0, at));
    units_ += utf16Length(utf8.substr(0, at));
    while (breakLength != 0) {
        const std::size_t start = at + breakLength;
        at = findLineBreak(utf8, start, &breakLength);
        const std::string_view line = utf8.substr(start, at - start);
        units_ += utf16Length(line);
        entries_.push_back(put(line));
    }
}

void LogText::append(LogText&& other) {
    if (other.isEmpty()) return;
    if (isEmpty()) {
        *this = std::move(other);
        return;
    }
    if (lineCount() < other.lineCount()) {
        other.prependLines(*this);
        *this = std::move(other);
        return;
    }
    units_ += other.units_;
    joinLast(other.line(0));
    entries_.reserve(entries_.size() + other.lineCount() - 1);
    for (std::size_t i = 1; i < other.lineCount(); ++i) entries_.push_back(put(other.line(i)));
    other = LogText();
}

// Puts `head` in front of this text, the last line of `head` joining the first line here.
void LogText::prependLines(const LogText& head) {
    units_ += head.units_;
    std::string joined(head.line(head.lineCount() - 1));
    joined.append(line(0));
    const Entry old = entries_.front();
    entries_.front() = putEdited(joined);
    release(old);
    std::vector<Entry> front;
    front.reserve(head.lineCount() - 1);
    for (std::size_t i = 0; i + 1 < head.lineCount(); ++i) front.push_back(put(head.line(i)));
    entries_.insert(entries_.begin(), front.begin(), front.end());
}

LogText LogText::slice(TextPos from, TextPos to) const {
    LogText part;
    if (from.line == to.line) {
        part.append(line(from.line).substr(from.byte, to.byte - from.byte));
        return part;
    }
    const std::string_view first = line(from.line).substr(from.byte);
    const std::string_view last = line(to.line).substr(0, to.byte);
    part.entries_.reserve(to.line - from.line + 1);
    part.units_ = utf16Length(first) + utf16Length(last);
    part.entries_[0] = part.put(first);
    for (std::size_t i = from.line + 1; i < to.line; ++i) {
        const std::string_view l = line(i);
        part.units_ += utf16Length(l);
        part.entries_.push_back(part.put(l));
    }
    part.entries_.push_back(part.put(last));
    return part;
}

std::size_t LogText::characterCount(TextPos from, TextPos to) const {
    if (from.line == to.line) return utf16Length(line(from.line).substr(from.byte, to.byte - from.byte));
    if (from == TextPos{} && to == end()) return characterCount();
    std::size_t count = utf16Length(line(from.line).substr(from.byte)) + utf16Length(line(to.line).substr(0, to.byte));
    for (std::size_t i = from.line + 1; i < to.line; ++i) count += utf16Length(line(i));
    return count + (to.line - from.line);
}

std::size_t LogText::byteCount(TextPos from, TextPos to) const {
    if (from.line == to.line) return to.byte - from.byte;
    std::size_t count = lineBytes(entries_[from.line]) - from.byte + to.byte;
    for (std::size_t i = from.line + 1; i < to.line; ++i) count += lineBytes(entries_[i]);
    return count + (to.line - from.line);
}

// Keeps only the text from `from` to `to`, which holds `keptUnits` UTF-16 units.
void LogText::trimTo(TextPos from, TextPos to, std::size_t keptUnits) {
    for (std::size_t i = to.line + 1; i < lineCount(); ++i) release(entries_[i]);
    for (std::size_t i = 0; i < from.line; ++i) release(entries_[i]);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(to.line + 1), entries_.end());
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(from.line));
    const std::size_t lastEnd = to.byte - (to.line == from.line ? from.byte : 0);
    const auto cut = [this](Entry& e, std::size_t start, std::size_t end) {
        if (e & kOwnFlag) {
            std::string& s = own_[static_cast<std::size_t>(e & ~kOwnFlag)];
            s.erase(end);
            s.erase(0, start);
        } else if (end == start) {
            e = 0;
        } else {
            // A pooled line is cut where it lies: the entry points into it.
            const std::uint64_t offset = (e >> kLengthBits) + start;
            e = (offset << kLengthBits) | (end - start);
        }
    };
    cut(entries_.front(), from.byte, lineBytes(entries_.front()));
    cut(entries_.back(), 0, lastEnd);
    units_ = keptUnits;
}

TextPos LogText::endOfInsert(TextPos at, const LogText& inserted) {
    if (inserted.lineCount() == 1) return {at.line, at.byte + inserted.line(0).size()};
    return {at.line + inserted.lineCount() - 1, inserted.line(inserted.lineCount() - 1).size()};
}

LogText LogText::replace(TextPos from, TextPos to, LogText&& with) {
    assert(from <= to && to <= end());
    const std::size_t changedLines = to.line - from.line + 1 + with.lineCount();
    const std::size_t aroundLines = from.line + (lineCount() - 1 - to.line) + 2;
    if (aroundLines < changedLines) {
        // Rebuild around the change: this text becomes what was replaced, as it lies.
        LogText head = slice({}, from);
        LogText tail = slice(to, end());
        const std::size_t replacedUnits = units_ - head.units_ - tail.units_;
        trimTo(from, to, replacedUnits);
        head.append(std::move(with));
        head.append(std::move(tail));
        std::swap(*this, head);
        return head;
    }

    LogText removed = slice(from, to);
    std::string prefix(line(from.line).substr(0, from.byte));
    std::string suffix(line(to.line).substr(to.byte));
    std::vector<Entry> fresh;
    fresh.reserve(with.lineCount());
    const std::size_t last = with.lineCount() - 1;
    for (std::size_t i = from.line; i <= to.line; ++i) release(entries_[i]);
    if (last == 0) {
        prefix.append(with.line(0));
        prefix.append(suffix);
        fresh.push_back(putEdited(prefix));
    } else {
        prefix.append(with.line(0));
        fresh.push_back(putEdited(prefix));
        for (std::size_t i = 1; i < last; ++i) fresh.push_back(put(with.line(i)));
        std::string lastLine(with.line(last));
        lastLine.append(suffix);
        fresh.push_back(putEdited(lastLine));
    }
    units_ = units_ - removed.units_ + with.units_;
    const auto first = entries_.begin() + static_cast<std::ptrdiff_t>(from.line);
    const std::size_t replaced = to.line - from.line + 1;
    if (replaced == fresh.size()) {
        std::copy(fresh.begin(), fresh.end(), first);
    } else {
        entries_.erase(first, first + static_cast<std::ptrdiff_t>(replaced));
        entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(from.line), fresh.begin(), fresh.end());
    }
    with = LogText();
    return removed;
}

std::string LogText::toString(TextPos from, TextPos to, std::string_view lineBreak) const {
    std::string out;
    out.reserve(byteCount(from, to) + (to.line - from.line) * lineBreak.size());
    if (from.line == to.line) return out.append(line(from.line).substr(from.byte, to.byte - from.byte));
    out.append(line(from.line).substr(from.byte));
    for (std::size_t i = from.line + 1; i <= to.line; ++i) {
        out.append(lineBreak);
        out.append(i == to.line ? line(i).substr(0, to.byte) : line(i));
    }
    return out;
}

std::string LogText::toCrLf() const { return toString({}, end(), "\r\n"); }

std::size_t LogText::bytesHeld() const {
    std::size_t bytes = entries_.capacity() * sizeof(Entry) + chunks_.capacity() * sizeof(std::vector<char>) +
                        own_.capacity() * sizeof(std::string) + freeOwn_.capacity() * sizeof(std::uint32_t);
    for (const auto& chunk : chunks_) bytes += chunk.capacity();
    for (const auto& s : own_)
        if (s.capacity() > 15) bytes += s.capacity() + 1;  // beyond the short-string buffer
    return bytes;
}

}  // namespace clocktest
