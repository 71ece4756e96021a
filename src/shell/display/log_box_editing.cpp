// SPDX-License-Identifier: GPL-3.0-or-later
// Editing the log box: the user's edits and their undo history, the caret's moves, and
// the keys that edit and move.
#include "shell/display/log_box.h"

#include <QKeyEvent>
#include <QTextLayout>
#include <algorithm>
#include <array>

#include "shell/display/log_box_parts.h"

namespace clocktest {

using logbox::cutTo;
using logbox::units;

// ---- editing

void LogBox::edit(TextPos from, TextPos to, LogText&& with, EditKind kind) {
    // endOfInsert() and lineCount() have to read the new text here, because the replace() below
    // moves it away. What replace() returns is the text taken out, which becomes the step's undo
    // content.
    const TextPos end = LogText::endOfInsert(from, with);
    const bool oneLine = with.lineCount() == 1;
    const bool inserts = from == to;
    LogText removed = text_.replace(from, to, std::move(with));
    bool joined = false;
    if (!undo_.empty() && undo_.back().merges && undo_.back().kind == kind) {
        // Typing and deleting key by key is one step to undo, as long as the keys follow
        // on from each other.
        Edit& last = undo_.back();
        // A key joins the last step if it puts one line in exactly where that step ended and
        // replaces nothing. With "a" typed at byte 5 the step runs from 5 to 6; "b" then arrives
        // with from at 6, so the step grows to 5..7 and one undo takes out both. Typing after
        // moving the caret elsewhere starts a new step.
        if (kind == EditKind::Typing && inserts && oneLine && last.to == from) {
            last.to = end;
            joined = true;
        } else if (kind == EditKind::Deleting && end == from && last.from == last.to) {
            // Backspacing: the new piece lies just before what was already removed, so it goes in
            // front. After "abc", the first key removes bytes 2..3 and keeps "c" at 2; the second
            // removes 1..2, to equals 2, and the step becomes "bc" at 1.
            if (to == last.from) {
                removed.append(std::move(last.other));
                last.other = std::move(removed);
                last.from = last.to = from;
                joined = true;
            } else if (from == last.from) {
                // Deleting forward: the caret stays where it is and the following text moves up to
                // it, so each newly removed piece belongs after the earlier ones.
                last.other.append(std::move(removed));
                joined = true;
            }
        }
    }
    if (!joined) {
        // Text with a line break makes a step that later keys cannot join, so typing "ab", Enter
        // and "cd" takes three undos. Steps of kind Other, such as a paste or a deleted selection,
        // stand alone too.
        undo_.push_back(Edit{from, end, std::move(removed), kind, kind != EditKind::Other && oneLine});
        if (undo_.size() > kUndoSteps) undo_.pop_front();
    }
    // Steps waiting to be redone hold positions in the text as it was before this edit, so they no
    // longer fit.
    redo_.clear();
    caret_ = anchor_ = end;
    preferredX_ = -1;
    edited();
    if (!programEdit_) {
        unsavedEdits_ = true;
        emit userEdited();
    }
}

// The order matters: kept layouts are found by line and piece number, which may now stand for
// other text, so they go before anything measures rows. The scroll range must then match the new
// text before the view is moved to the caret.
void LogBox::edited() {
    forgetLayouts();
    updateScrollRange();
    ensureCaretVisible();
    restartBlink();
    repaintAll();
}

// Swaps the step's text with the text in the box, so the same step applied again goes the other
// way. For "ab" typed at byte 0 the step is 0..2 with nothing kept; undoing makes it 0..0 keeping
// "ab", and redoing makes it 0..2 again. The new end is worked out first, since replace() moves
// the kept text away.
void LogBox::applyStep(Edit& step) {
    const TextPos end = LogText::endOfInsert(step.from, step.other);
    step.other = text_.replace(step.from, step.to, std::move(step.other));
    step.to = end;
    // Once undone or redone, a step is closed: keys typed afterwards start a step of their own
    // even if they follow on from it.
    step.merges = false;
    caret_ = anchor_ = end;
    preferredX_ = -1;
    edited();
    // Set whatever programEdit_ says: undoing a setText() is the user's doing, though the
    // setText() itself was not.
    unsavedEdits_ = true;
    emit userEdited();
}

void LogBox::undo() { takeStep(undo_, redo_, true); }

void LogBox::redo() { takeStep(redo_, undo_, false); }

// Moves one step from one history to the other, so their total does not grow and no check against
// kUndoSteps is needed here. The step's clears flag is read before the step is moved away, and
// clearUndone goes out once both histories are in order.
void LogBox::takeStep(std::deque<Edit>& from, std::deque<Edit>& into, bool undoing) {
    if (readOnly_ || from.empty()) return;
    Edit step = std::move(from.back());
    from.pop_back();
    applyStep(step);
    const bool clears = step.clears;
    into.push_back(std::move(step));
    if (clears) emit clearUndone(undoing);
}

void LogBox::typeText(QString typed, EditKind kind) {
    if (readOnly_ || typed.isEmpty()) return;
    const TextPos from = selectionStart(), to = selectionEnd();
    if (typingLimit_ > 0) {
        const auto selected = static_cast<qsizetype>(text_.characterCount(from, to));
        // The selection is about to be replaced, so its characters count as free. With a limit of
        // 100, 98 characters in the box and 5 of them selected, 7 may be typed. If there is no
        // room, nothing happens and the selection stays.
        const qsizetype room = typingLimit_ - characterCount() + selected;
        if (room <= 0) return;
        cutTo(typed, room);
        // Going on with an empty string would delete the selection and put nothing in its place.
        if (typed.isEmpty()) return;
    }
    const QByteArray utf8 = typed.toUtf8();
    edit(from, to, LogText(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size()))), kind);
}

void LogBox::deleteBackward(bool word) { deleteNext(false, word); }

void LogBox::deleteForward(bool word) { deleteNext(true, word); }

void LogBox::deleteNext(bool forward, bool word) {
    if (readOnly_) return;
    if (hasSelection()) {
        // Kind Other keeps a deleted selection from merging with single deletions made before or
        // after it.
        edit(selectionStart(), selectionEnd(), LogText(), EditKind::Other);
        return;
    }
    const TextPos other = forward ? nextCursorPos(caret_, word) : previousCursorPos(caret_, word);
    // At either end of the text the caret has nowhere to go, other equals caret_, and no empty
    // step enters the history. Otherwise the two are put in order, as other lies before the caret
    // when deleting backward.
    if (other != caret_) edit(std::min(caret_, other), std::max(caret_, other), LogText(), EditKind::Deleting);
}

TextPos LogBox::nextCursorPos(TextPos p, bool word) {
    const std::string_view line = text_.line(p.line);
    // The end of a line is followed by the start of the next one, so deleting forward from there
    // joins the two lines.
    if (p.byte >= line.size()) return p.line + 1 < text_.lineCount() ? TextPos{p.line + 1, 0} : p;
    const std::size_t piece = pieceOf(p);
    const std::size_t start = pieceStart(line, piece);
    const std::string_view bytes = pieceBytes(p.line, piece);
    // The layout counts in UTF-16 units within the piece, the text in bytes within the line, so
    // the position is converted both ways. In "aé" the caret at byte 1 is unit 1; the layout
    // answers 2, which is byte 3.
    const int at = layout(p.line, piece)->nextCursorPosition(units(bytes, p.byte - start),
                                                            word ? QTextLayout::SkipWords : QTextLayout::SkipCharacters);
    const std::size_t byte = start + byteOffsetOfUtf16(bytes, static_cast<std::size_t>(at));
    // If the layout finds no later position, the end of the piece is taken, so the caret still
    // moves forward and the next call can go on from there.
    return {p.line, byte > p.byte ? byte : start + bytes.size()};
}

TextPos LogBox::previousCursorPos(TextPos p, bool word) {
    if (p.byte == 0) return p.line > 0 ? TextPos{p.line - 1, text_.line(p.line - 1).size()} : p;
    const std::string_view line = text_.line(p.line);
    std::size_t piece = pieceOf(p);
    // At the very start of a piece its own layout has nothing before the caret, so the search runs
    // from the end of the piece before.
    if (piece > 0 && p.byte == pieceStart(line, piece)) --piece;
    const std::size_t start = pieceStart(line, piece);
    const std::string_view bytes = pieceBytes(p.line, piece);
    const int at = layout(p.line, piece)->previousCursorPosition(
        units(bytes, p.byte - start), word ? QTextLayout::SkipWords : QTextLayout::SkipCharacters);
    return {p.line, start + byteOffsetOfUtf16(bytes, static_cast<std::size_t>(at))};
}

void LogBox::selectAll() {
    // Does not go through caretMoved(), which would scroll to the caret at the end of the text;
    // the view stays where the user has it.
    anchor_ = {};
    caret_ = text_.end();
    preferredX_ = -1;
    repaintAll();
    updatePrimarySelection();
}

void LogBox::setCaret(TextPos caret, bool keepAnchor) {
    // The first step brings the position inside the text, so that its line exists when the second
    // asks for that line's length. Byte 50 in a line of 10 bytes becomes 10.
    caret_ = std::min(caret, text_.end());
    caret_.byte = std::min(caret_.byte, text_.line(caret_.line).size());
    caretMoved(keepAnchor);
}

// ---- caret moves

void LogBox::caretMoved(bool keepAnchor, bool keepPreferredX) {
    // Without keepAnchor the selection collapses to the caret. preferredX_ is dropped after any
    // move that is not vertical, so the next Up or Down measures its column afresh.
    if (!keepAnchor) anchor_ = caret_;
    if (!keepPreferredX) preferredX_ = -1;
    ensureCaretVisible();
    restartBlink();
    repaintAll();
}

// Works out where a move from p leads and leaves setting caret_ to the caller. It is not free of
// effects, though: vertical moves set preferredX_, and page moves scroll.
TextPos LogBox::moved(TextPos p, int move) {
    switch (static_cast<Move>(move)) {
    case Move::NextChar: return nextCursorPos(p, false);
    case Move::PreviousChar: return previousCursorPos(p, false);
    case Move::NextWord: return nextCursorPos(p, true);
    case Move::PreviousWord: return previousCursorPos(p, true);
    case Move::LineStart: return {p.line, 0};
    case Move::LineEnd: return {p.line, text_.line(p.line).size()};
    case Move::TextStart: return {};
    case Move::TextEnd: return text_.end();
    case Move::RowStart:
    case Move::RowEnd: {
        const Row r = rowOf(p);
        const std::string_view line = text_.line(p.line);
        const std::string_view bytes = pieceBytes(p.line, r.piece);
        QTextLayout* l = layout(p.line, r.piece);
        const QTextLine row = l->lineAt(r.row);
        int at = row.textStart();
        // If "hello world" wraps after its space, row 0 has start 0 and length 6. Position 6
        // already belongs to row 1, so the end of row 0 is 5.
        if (move == static_cast<int>(Move::RowEnd)) {
            at += row.textLength();
            // A wrapped row ends before the space it broke at, or the caret would show on
            // the next row.
            if (r.row + 1 < l->lineCount() && at > row.textStart() && l->text().at(at - 1).isSpace()) --at;
        }
        return {p.line, pieceStart(line, r.piece) + byteOffsetOfUtf16(bytes, static_cast<std::size_t>(at))};
    }
    case Move::Down:
    case Move::Up:
    case Move::PageDown:
    case Move::PageUp: {
        // The column is measured on the first vertical move and kept for those that follow, so
        // passing through a short row does not pull the caret left for good. -1 means not
        // measured.
        if (preferredX_ < 0) preferredX_ = caretX(p);
        const bool down = move == static_cast<int>(Move::Down) || move == static_cast<int>(Move::PageDown);
        const int count = move == static_cast<int>(Move::Down) || move == static_cast<int>(Move::Up) ? 1 : visibleRows();
        Row r = rowOf(p);
        for (int i = 0; i < count; ++i) {
            const Row next = down ? nextRow(r) : previousRow(r);
            // nextRow() and previousRow() give back the same row at the ends of the text. Down on
            // the last row therefore goes to the end of the text and Up on the first row to its
            // start, also when a page move runs out of rows partway; the scrolling below is then
            // skipped and left to ensureCaretVisible().
            if (next == r) return down ? text_.end() : TextPos{};
            r = next;
        }
        if (count > 1) scrollByRows(down ? count : -count);
        return posInRow(r, preferredX_);
    }
    }
    return p;
}

// ---- keys

namespace {

// The move is held as an int because LogBox::Move is private and cannot be named out here.
struct KeyMove {
    QKeySequence::StandardKey key;
    int move;
    bool select;
};

}  // namespace

// Tells whether a key would edit, copy, select all or type, without doing it. The test on the
// key's text is the same as the one at the end of keyPressEvent(), and the two must stay in step.
// The caret moves of kMoves are not covered.
bool LogBox::handlesKey(QKeyEvent* event) const {
    static constexpr std::array kEditing{QKeySequence::Undo, QKeySequence::Redo, QKeySequence::Copy,
                                         QKeySequence::Cut, QKeySequence::Paste, QKeySequence::SelectAll,
                                         QKeySequence::Delete, QKeySequence::DeleteStartOfWord,
                                         QKeySequence::DeleteEndOfWord, QKeySequence::InsertParagraphSeparator,
                                         QKeySequence::InsertLineSeparator};
    for (const auto key : kEditing)
        if (event->matches(key)) return true;
    const QString text = event->text();
    return !text.isEmpty() && (text.at(0).isPrint() || text.at(0) == QLatin1Char('\t')) &&
           !(event->modifiers() & Qt::ControlModifier);
}

void LogBox::keyPressEvent(QKeyEvent* event) {
    // What Qt calls a line is a wrapped row here, and what it calls a block is a whole line; hence
    // StartOfLine goes with RowStart and StartOfBlock with LineStart.
    static const std::array<KeyMove, 28> kMoves{{
        {QKeySequence::MoveToNextChar, int(Move::NextChar), false},
        {QKeySequence::SelectNextChar, int(Move::NextChar), true},
        {QKeySequence::MoveToPreviousChar, int(Move::PreviousChar), false},
        {QKeySequence::SelectPreviousChar, int(Move::PreviousChar), true},
        {QKeySequence::MoveToNextWord, int(Move::NextWord), false},
        {QKeySequence::SelectNextWord, int(Move::NextWord), true},
        {QKeySequence::MoveToPreviousWord, int(Move::PreviousWord), false},
        {QKeySequence::SelectPreviousWord, int(Move::PreviousWord), true},
        {QKeySequence::MoveToNextLine, int(Move::Down), false},
        {QKeySequence::SelectNextLine, int(Move::Down), true},
        {QKeySequence::MoveToPreviousLine, int(Move::Up), false},
        {QKeySequence::SelectPreviousLine, int(Move::Up), true},
        {QKeySequence::MoveToStartOfLine, int(Move::RowStart), false},
        {QKeySequence::SelectStartOfLine, int(Move::RowStart), true},
        {QKeySequence::MoveToEndOfLine, int(Move::RowEnd), false},
        {QKeySequence::SelectEndOfLine, int(Move::RowEnd), true},
        {QKeySequence::MoveToStartOfBlock, int(Move::LineStart), false},
        {QKeySequence::SelectStartOfBlock, int(Move::LineStart), true},
        {QKeySequence::MoveToEndOfBlock, int(Move::LineEnd), false},
        {QKeySequence::SelectEndOfBlock, int(Move::LineEnd), true},
        {QKeySequence::MoveToStartOfDocument, int(Move::TextStart), false},
        {QKeySequence::SelectStartOfDocument, int(Move::TextStart), true},
        {QKeySequence::MoveToEndOfDocument, int(Move::TextEnd), false},
        {QKeySequence::SelectEndOfDocument, int(Move::TextEnd), true},
        {QKeySequence::MoveToNextPage, int(Move::PageDown), false},
        {QKeySequence::SelectNextPage, int(Move::PageDown), true},
        {QKeySequence::MoveToPreviousPage, int(Move::PageUp), false},
        {QKeySequence::SelectPreviousPage, int(Move::PageUp), true},
    }};
    // Accepted in advance because the branches below return directly; a key nobody wants is set
    // back to ignored at the end. None of them checks readOnly_ here: the methods that change the
    // text do so themselves, and moving, selecting and copying work in a read-only box.
    event->accept();
    if (event->matches(QKeySequence::Undo)) return undo();
    if (event->matches(QKeySequence::Redo)) return redo();
    if (event->matches(QKeySequence::Copy)) return copy();
    if (event->matches(QKeySequence::Cut)) return cut();
    if (event->matches(QKeySequence::Paste)) return paste();
    if (event->matches(QKeySequence::SelectAll)) return selectAll();
    if (event->matches(QKeySequence::DeleteStartOfWord)) return deleteBackward(true);
    if (event->matches(QKeySequence::DeleteEndOfWord)) return deleteForward(true);
    if (event->matches(QKeySequence::Delete)) return deleteForward(false);
    if (event->key() == Qt::Key_Backspace && !(event->modifiers() & ~Qt::ShiftModifier)) return deleteBackward(false);
    if (event->matches(QKeySequence::InsertParagraphSeparator) || event->matches(QKeySequence::InsertLineSeparator))
        return typeText(QStringLiteral("\n"));
    for (const KeyMove& m : kMoves) {
        if (!event->matches(m.key)) continue;
        // Vertical moves must keep preferredX_, which moved() has just set or used.
        const bool vertical = m.move == int(Move::Down) || m.move == int(Move::Up) || m.move == int(Move::PageDown) ||
                              m.move == int(Move::PageUp);
        caret_ = moved(caret_, m.move);
        caretMoved(m.select, vertical);
        return;
    }
    // A tab is not a printable character to Qt, so it needs its own test.
    const QString text = event->text();
    if (!text.isEmpty() && (text.at(0).isPrint() || text.at(0) == QLatin1Char('\t')) &&
        !(event->modifiers() & Qt::ControlModifier)) {
        return typeText(text);
    }
    event->ignore();
    QAbstractScrollArea::keyPressEvent(event);
}

}  // namespace clocktest
