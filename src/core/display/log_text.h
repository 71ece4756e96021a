// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace clocktest {

// A place in a log's text: a line (0 is the first) and a byte offset into that line's
// UTF-8 text, always at the start of a character.
struct TextPos {
    std::size_t line = 0;
    std::size_t byte = 0;
    friend auto operator<=>(const TextPos&, const TextPos&) = default;
};

// A log's text, kept small enough for a shift at the line's full rate (about 1 900 lines a
// second): the lines as UTF-8 bytes packed one after another into 64 KiB chunks, and one
// 8-byte entry per line giving where its bytes are. A program line of about 22 characters
// costs about 30 bytes. Lines the user edits, and lines of 4 KiB or more, are kept each on
// their own, so that typing into a long line changes it in place and leaves no stale copy
// behind.
//
// Between two lines is one line break; a text always has at least one line (the empty
// text is one empty line), so a log whose every line ends in CR LF has an empty last line,
// as in an editor. Line breaks read from outside are CR LF, LF, CR, U+2028 and U+2029.
//
// Views returned by line() stay valid until the next change.
class LogText {
public:
    LogText();
    explicit LogText(std::string_view utf8);
    LogText(LogText&& other) noexcept;
    LogText& operator=(LogText&& other) noexcept;
    LogText(const LogText&) = delete;
    LogText& operator=(const LogText&) = delete;
    ~LogText();

    std::size_t lineCount() const { return entries_.size(); }
    std::string_view line(std::size_t i) const;
    TextPos end() const { return {lineCount() - 1, line(lineCount() - 1).size()}; }
    bool isEmpty() const { return lineCount() == 1 && line(0).empty(); }
    // UTF-16 code units of the text, line breaks not counted.
    std::size_t utf16Units() const { return units_; }
    // Characters as an editor counts them: UTF-16 units, and one for each line break.
    std::size_t characterCount() const { return units_ + lineCount() - 1; }
    // The same count over a part of the text.
    std::size_t characterCount(TextPos from, TextPos to) const;
    // UTF-8 bytes of a part of the text, each line break counted as one.
    std::size_t byteCount(TextPos from, TextPos to) const;

    // Appends at the very end: the first piece joins the last line, each line break in
    // `utf8` starts a new line.
    void append(std::string_view utf8);
    // Appends another text the same way; takes its storage when that saves copying.
    void append(LogText&& other);
    // A copy of the text from `from` to `to`.
    LogText slice(TextPos from, TextPos to) const;
    // Puts `with` in place of the text from `from` to `to` and returns what was there.
    // Copies whichever is less: the part that changes, or the part around it (so taking
    // back a cleared log, or clearing one, moves it instead of copying it).
    LogText replace(TextPos from, TextPos to, LogText&& with);

    // The whole text, its line breaks written as CR LF.
    std::string toCrLf() const;
    // A part of the text with line breaks written as `lineBreak`.
    std::string toString(TextPos from, TextPos to, std::string_view lineBreak) const;

    // Bytes of memory this text holds (chunks, entries, lines kept on their own).
    std::size_t bytesHeld() const;

    // Where a position falls after `inserted` is put in at `at`.
    static TextPos endOfInsert(TextPos at, const LogText& inserted);

private:
    using Entry = std::uint64_t;
    Entry put(std::string_view bytes);
    Entry putEdited(std::string_view bytes);
    void release(Entry e);
    void setLast(std::string_view bytes);
    void joinLast(std::string_view bytes);
    void trimTo(TextPos from, TextPos to, std::size_t keptUnits);
    void prependLines(const LogText& head);
    std::size_t lineBytes(Entry e) const;

    std::vector<std::vector<char>> chunks_;
    std::vector<Entry> entries_;
    std::vector<std::string> own_;        // lines kept on their own
    std::vector<std::uint32_t> freeOwn_;  // free places in own_
    std::size_t units_ = 0;
};

// UTF-16 code units in a piece of UTF-8.
std::size_t utf16Length(std::string_view utf8);
// The byte offset in `utf8` that is `units` UTF-16 units in (never inside a character;
// a place inside a surrogate pair rounds up to the end of its character).
std::size_t byteOffsetOfUtf16(std::string_view utf8, std::size_t units);
// Where the line break at or after `from` starts, and its length in bytes (0: none).
std::size_t findLineBreak(std::string_view utf8, std::size_t from, std::size_t* breakLength);

}  // namespace clocktest
