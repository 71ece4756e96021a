// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/display/log_text.h"

using namespace clocktest;

namespace {

// Checks LogText, a text addressed by line and byte, against plain strings that go through the
// same changes. Text enters through the constructor, append() and replace(), and is read back as
// lines, as one string and as counts. The replace tests also carry the text that replace() returns
// into a later replace(), which moves it back in. Positions are turned into string offsets before
// either side changes, because an edit shifts what lies behind it.
std::vector<std::string> linesOf(const LogText& t) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < t.lineCount(); ++i) lines.emplace_back(t.line(i));
    return lines;
}

// The text with "\n" between lines: the plain model the tests compare against.
std::string plain(const LogText& t) { return t.toString({}, t.end(), "\n"); }

// Skips one break per line, then adds the byte. In "a\nbc", {1, 1} finds the break at 1, goes on
// from 2 and gives 3. The model must use "\n" alone and hold at least p.line breaks: a failed
// find() gives npos, and adding 1 wraps the offset to 0.
std::size_t offsetOf(const std::string& model, TextPos p) {
    std::size_t offset = 0;
    for (std::size_t line = 0; line < p.line; ++line) offset = model.find('\n', offset) + 1;
    return offset + p.byte;
}

// Without its break this is 21 bytes but 20 UTF-16 units, as × takes two bytes and one unit. Byte
// 21 is therefore the end of such a line in the positions below.
const std::string kLine = " 14:30:2..-150.3 S \xC3\x97\r\n";  // a program line, × in UTF-8

}  // namespace

TEST(LogText, LineBreaksOfEveryKindSplitLinesAndSaveAsCrLf) {
    struct Case {
        const char* name;
        std::string in;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases{
        {"empty", "", {""}},
        {"crlf", "a\r\nb\r\n", {"a", "b", ""}},
        {"lf", "a\nb", {"a", "b"}},
        {"lone cr", "a\rb", {"a", "b"}},
        {"cr then crlf", "a\r\r\nb", {"a", "", "b"}},
        {"lf cr is two", "a\n\rb", {"a", "", "b"}},
        {"line separator", "a\xE2\x80\xA8" "b", {"a", "b"}},
        {"paragraph separator", "a\xE2\x80\xA9" "b", {"a", "b"}},
        {"other E2 80 character", "a\xE2\x80\xA6" "b", {"a\xE2\x80\xA6" "b"}},  // … stays
        {"breaks only", "\r\n\r\n", {"", "", ""}},
    };
    // The expected CRLF text is joined from the expected lines, with a break before each line but
    // the first. Three empty lines thus give "\r\n\r\n", and a final empty line stands for a break
    // at the end.
    for (const Case& c : cases) {
        const LogText t(c.in);
        EXPECT_EQ(linesOf(t), c.lines) << c.name;
        std::string crlf;
        for (std::size_t i = 0; i < c.lines.size(); ++i) crlf += (i ? "\r\n" : "") + c.lines[i];
        EXPECT_EQ(t.toCrLf(), crlf) << c.name;
    }
}

TEST(LogText, CountsCharactersAsAnEditorDoes) {
    // a, ×, 批 are one UTF-16 unit each, 😀 two; each line break counts one.
    const LogText t("a\xC3\x97\r\n\xE6\x89\xB9\xF0\x9F\x98\x80");
    EXPECT_EQ(t.utf16Units(), 5u);
    EXPECT_EQ(t.characterCount(), 6u);
    EXPECT_EQ(t.characterCount({0, 1}, {1, 3}), 3u);  // ×, the break, 批
    // × is 2 bytes, the break counts as 1 although it came in as CR LF, and 批 is 3: 6 in all.
    EXPECT_EQ(t.byteCount({0, 1}, {1, 3}), 6u);
    EXPECT_EQ(byteOffsetOfUtf16("\xF0\x9F\x98\x80" "a", 1), 4u);  // inside the pair: its end
    EXPECT_EQ(byteOffsetOfUtf16("\xF0\x9F\x98\x80" "a", 2), 4u);
    EXPECT_EQ(byteOffsetOfUtf16("\xF0\x9F\x98\x80" "a", 3), 5u);
}

TEST(LogText, AppendJoinsTheLastLineAndKeepsLongAndShortLinesAlike) {
    LogText t("note");
    t.append(kLine);
    const std::string longLine(70000, 'x');  // over a chunk: kept on its own
    t.append(longLine + "\r\n");
    t.append("half");
    t.append(" done\r\n");
    EXPECT_EQ(t.toCrLf(), "note" + kLine + longLine + "\r\nhalf done\r\n");
    EXPECT_EQ(t.lineCount(), 4u);
    // The units leave out line breaks: 4 for "note", 20 for the program line, 70000 for the long
    // one and 9 for "half done". The fourth line is the empty one after the last break.
    EXPECT_EQ(t.utf16Units(), 4 + 20 + longLine.size() + 9);
}

// Every replace returns what it took out; putting that back restores the text exactly,
// whichever way (copying the change or rebuilding around it) the replace went.
TEST(LogText, ReplaceReturnsWhatPutsTheTextBack) {
    // Fifty program lines make 51 lines, the last empty, so {50, 0} in the cases is the end of the
    // text.
    std::string log;
    for (int i = 0; i < 50; ++i) log += kLine;
    struct Case {
        const char* name;
        TextPos from, to;
        std::string with;
    };
    const std::vector<Case> cases{
        {"typing in a line", {3, 5}, {3, 5}, "X"},
        {"typing a long note into a line", {3, 5}, {3, 5}, std::string(300, 'n')},
        {"a line break typed", {3, 5}, {3, 5}, "\n"},
        {"two lines joined", {3, 21}, {4, 0}, ""},
        {"a few lines pasted over a selection", {2, 3}, {7, 4}, "p\nq\r\nr"},
        {"everything selected and typed over", {0, 0}, {50, 0}, "z"},
        {"cleared to one space", {0, 0}, {50, 0}, " "},
        {"all but the first line deleted", {1, 0}, {50, 0}, ""},
        {"a large paste at the start", {0, 0}, {0, 0}, std::string(200, 'y') + "\n" + log},
        {"at the very end", {50, 0}, {50, 0}, "tail"},
    };
    for (const Case& c : cases) {
        LogText t(log);
        const std::string before = plain(t);
        std::string model = before;
        // Each line takes 22 bytes in the model, 21 and a "\n", so {3, 5} is 3 * 22 + 5 = 71. Both
        // offsets are needed before the model is edited.
        const std::size_t a = offsetOf(model, c.from), b = offsetOf(model, c.to);
        // Passing the new text through LogText turns its CR LF into "\n", the form the model
        // holds.
        std::string withPlain = plain(LogText(c.with));
        model.replace(a, b - a, withPlain);

        LogText removed = t.replace(c.from, c.to, LogText(c.with));
        EXPECT_EQ(plain(t), model) << c.name;
        EXPECT_EQ(plain(removed), before.substr(a, b - a)) << c.name;
        EXPECT_EQ(t.utf16Units(), LogText(model).utf16Units()) << c.name;

        // Taking the change back must cover exactly what was put in. "p\nq\r\nr" inserted at {2,
        // 3} ends at {4, 1}: two breaks further down, one byte into the last line.
        const TextPos end = LogText::endOfInsert(c.from, LogText(c.with));
        LogText again = t.replace(c.from, end, std::move(removed));
        EXPECT_EQ(plain(t), before) << c.name;
        EXPECT_EQ(plain(again), withPlain) << c.name;
        EXPECT_EQ(t.utf16Units(), LogText(before).utf16Units()) << c.name;
    }
}

// A cleared log taken back gets the lines logged since the clear after it, and the
// program keeps appending to it.
TEST(LogText, ClearTakenBackKeepsLinesLoggedSinceAndAppendsGoOn) {
    LogText t;
    for (int i = 0; i < 1000; ++i) t.append(kLine);
    const std::string before = t.toCrLf();
    LogText cleared = t.replace({}, t.end(), LogText(" "));
    EXPECT_EQ(t.toCrLf(), " ");
    for (int i = 0; i < 3; ++i) t.append(kLine);
    // Replaces just the one space left by the clear. The first line logged since then had joined
    // that space, and now follows the final break of the restored text. That makes 1003 full lines
    // and an empty one, 1004, and the append below brings it to 1005.
    t.replace({0, 0}, {0, 1}, std::move(cleared));
    std::string expected = before;
    for (int i = 0; i < 3; ++i) expected += kLine;
    EXPECT_EQ(t.toCrLf(), expected);
    t.append(kLine);
    EXPECT_EQ(t.toCrLf(), expected + kLine);
    EXPECT_EQ(t.lineCount(), 1005u);
}

// Random edits, appends and take-backs against a plain string: lines kept on their own,
// cut lines pointing into chunks and texts moved between replaces all stay right.
TEST(LogText, RandomEditsAgreeWithAPlainString) {
    // The fixed seed makes a failing step number repeatable with the same standard library.
    std::mt19937 random(20240611);
    const std::vector<std::string> pieces{"a", "\xE6\x89\xB9", "\n", "\r\n", kLine, std::string(80, 'w'),
                                          std::string(5000, 'L'), "\xF0\x9F\x98\x80", ""};
    LogText t;
    std::string model;
    std::vector<std::pair<TextPos, LogText>> taken;  // what each replace returned
    for (int step = 0; step < 3000; ++step) {
        // Gives 0 to n - 1, so n must be at least 1. Line counts meet this because even an empty
        // text has one line.
        const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
        // Picks a character boundary, the end of the line included, by moving forward over UTF-8
        // continuation bytes. In "a批", byte 2 is inside 批 and moves to 4, the line's end.
        const auto somewhere = [&] {
            const std::size_t line = pick(t.lineCount());
            const std::string_view l = t.line(line);
            std::size_t byte = pick(l.size() + 1);
            while (byte < l.size() && (static_cast<unsigned char>(l[byte]) & 0xC0) == 0x80) ++byte;
            return TextPos{line, byte};
        };
        const std::size_t op = pick(4);
        if (op == 0) {
            const std::string& p = pieces[pick(pieces.size())];
            t.append(p);
            model += plain(LogText(p));
        } else if (op == 3 && !taken.empty()) {
            // Put back the last text taken, at the place it came from, if still inside.
            auto [at, text] = std::move(taken.back());
            // Taken off before the checks, so a text whose place has gone is dropped and not tried
            // again.
            taken.pop_back();
            if (at.line >= t.lineCount() || at.byte > t.line(at.line).size()) continue;
            const std::string_view l = t.line(at.line);
            if (at.byte < l.size() && (static_cast<unsigned char>(l[at.byte]) & 0xC0) == 0x80) continue;
            // The model goes first, since the next statement moves the text away.
            model.insert(offsetOf(model, at), plain(text));
            t.replace(at, at, std::move(text));
        } else {
            TextPos a = somewhere(), b = somewhere();
            if (b < a) std::swap(a, b);
            std::string with;
            // Joins none, one or two pieces; with none the step is a pure deletion, or no change
            // at all if a equals b.
            for (std::size_t n = pick(3); n > 0; --n) with += pieces[pick(pieces.size())];
            const std::size_t x = offsetOf(model, a), y = offsetOf(model, b);
            const std::string gone = model.substr(x, y - x);
            model.replace(x, y - x, plain(LogText(with)));
            LogText removed = t.replace(a, b, LogText(with));
            ASSERT_EQ(plain(removed), gone) << "step " << step;
            taken.emplace_back(a, std::move(removed));
        }
        // Stops at the first difference, as later steps would build on a text that is already
        // wrong.
        ASSERT_EQ(plain(t), model) << "step " << step;
        ASSERT_EQ(t.utf16Units(), LogText(model).utf16Units()) << "step " << step;
    }
}
