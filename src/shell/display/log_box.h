// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QClipboard>
#include <QPointer>
#include <QRawFont>
#include <QString>
#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/display/log_text.h"

class QPainter;
class QTextLayout;

namespace clocktest {

class LogScrollBar;

// A channel's log: an editable multi-line box that readings append to.
//
// The text lives in a LogText (packed UTF-8 lines, about 30 bytes a program line) and the
// box lays out and paints only the lines in view, so a reading costs the same with a
// million lines in the box as with ten. A row of characters that need no shaping (the
// program's lines, Chinese notes) is drawn as a glyph run with no layout at all. Lines
// wrap at the box's width; a line longer than 2 KiB is wrapped piece by piece (each 2 KiB
// piece wraps on its own and a piece always starts a new row), so a line of megabytes
// never makes the box lay it out whole.
//
// The user can type anywhere, select with mouse and keys, copy, cut and paste (the
// clipboard takes and gives plain text), use an input method, and undo and redo his own
// edits (the program's appended lines are not in the history, and stay where they are).
// text() gives the log as its bytes are saved, lines ending in "\r\n".
//
// Its parts, one job to a file: log_box.cpp the widget (the program's lines, Qt's events),
// log_box_layout.cpp layout, scrolling and painting, log_box_editing.cpp edits, undo, caret
// moves and keys, log_box_input.cpp the clipboard and input methods.
class LogBox final : public QAbstractScrollArea {
    Q_OBJECT
public:
    // Larger pastes and copies are cut to this many characters, with a message: taking
    // 1 Mi characters costs the box well under 0.1 s (bench_logbox).
    static constexpr qsizetype kLargestTransfer = qsizetype{1} << 20;
    // Edits the user can undo, the oldest forgotten first.
    static constexpr std::size_t kUndoSteps = 100;

    explicit LogBox(QWidget* parent = nullptr);
    ~LogBox() override;

    // Appends at the very end of the text, after anything the user typed. Keeps the
    // newest line in view unless the user has scrolled up to read older lines.
    void appendLine(const QString& lineWithCrLf);
    void appendUtf8(std::string_view lineWithCrLf);
    QString text() const;
    // Replaces the whole text, as an edit the user can undo.
    void setText(const QString& textWithCrLf);
    // 清屏: leaves a single space, as an edit the user can undo; undoing and redoing it
    // are told by clearUndone.
    void clearLog();
    // Keeps the first `lines` lines and forgets the undo history; for bringing logs to a
    // given length in benchmarks.
    void keepFirstLines(qsizetype lines);

    // Lines as an editor counts them: a log whose lines all end in CR LF has one more,
    // the empty line after the newest.
    qsizetype lineCount() const { return static_cast<qsizetype>(text_.lineCount()); }
    qsizetype characterCount() const { return static_cast<qsizetype>(text_.characterCount()); }
    const LogText& logText() const { return text_; }

    // Limits what the user can type or paste (the program's own lines are not limited),
    // counted over the whole box; 0: none.
    void setTypingLimit(int characters) { typingLimit_ = characters; }
    // The box is drawn this many times its designed size (below 1 when the whole window
    // is drawn smaller): its margin and scroll bar follow; the font is set with the rest.
    void setScale(double scale);
    // The width a line has in a box this wide drawn at this scale: the box less its frame,
    // scroll bar and margins.
    qreal textRoom(int boxWidth, double scale) const;
    void setReadOnly(bool readOnly) { readOnly_ = readOnly; }
    bool isReadOnly() const { return readOnly_; }

    // The user changed the text (typing, deleting, pasting, cutting, undoing) since the
    // box was last saved: work an editor would not drop unasked. The program's lines and
    // setText() are not the user's edits.
    bool hasUnsavedEdits() const { return unsavedEdits_; }
    void setUnsavedEdits(bool unsaved) { unsavedEdits_ = unsaved; }

    QString selectedText() const;
    void selectAll();
    void copy();
    void cut();
    void paste();
    void undo();
    void redo();
    bool canUndo() const { return !undo_.empty(); }
    bool canRedo() const { return !redo_.empty(); }
    // The caret, and the other end of the selection (equal when nothing is selected).
    TextPos caret() const { return caret_; }
    TextPos anchor() const { return anchor_; }
    void setCaret(TextPos caret, bool keepAnchor = false);

    // Lines came that the screen does not show yet (they are drawn in the window's next
    // paint).
    bool drawingDue() const { return rowsDue_ || shown_ != top_ || shownStale_; }

    // What an input method asks about the caret and the text around it.
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

    // Pieces whose layout the box keeps; for tests and benchmarks, which check that the
    // program's lines are drawn without one.
    std::size_t keptLayouts() const { return layouts_.size(); }

signals:
    // Something the user must know about what just happened, in plain Chinese.
    void messageForUser(const QString& message);
    // The user undid (undone) or redid a clearLog().
    void clearUndone(bool undone);
    // The user edited the text (see hasUnsavedEdits()).
    void userEdited();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A row on screen: a line, a 2 KiB piece of it, and a wrapped row of that piece.
    struct Row {
        std::size_t line = 0;
        std::size_t piece = 0;
        int row = 0;
        friend auto operator<=>(const Row&, const Row&) = default;
    };
    enum class EditKind { Typing, Deleting, Other };
    struct Edit {
        TextPos from;
        TextPos to;          // the end of the text the edit put in
        LogText other;       // what undoing (or redoing) puts back
        EditKind kind;
        bool merges = true;  // later keys may join this step
        bool clears = false;  // a clearLog()
    };

    enum class Move { NextChar, PreviousChar, NextWord, PreviousWord, Up, Down, PageUp, PageDown,
                      RowStart, RowEnd, LineStart, LineEnd, TextStart, TextEnd };

    // Pieces of a line.
    std::size_t pieceCount(std::string_view line) const;
    std::size_t pieceStart(std::string_view line, std::size_t piece) const;
    std::size_t pieceOf(TextPos p) const;
    std::string_view pieceBytes(std::size_t line, std::size_t piece) const;

    // Layout, only of what is looked at.
    void layOut(QTextLayout& layout) const;
    QTextLayout* layout(std::size_t line, std::size_t piece);
    int rows(std::size_t line, std::size_t piece);
    bool fitsOneRow(std::string_view bytes);
    void forgetLayouts();
    void forgetLine(std::size_t line);

    // A row drawn as one glyph run, without a layout: for a character the primary font
    // draws alone, its glyph and advance as Qt's layout has them.
    struct PlainGlyph {
        enum class Kind : std::uint8_t { Unknown, Plain, NeedsLayout };
        Kind kind = Kind::Unknown;
        std::uint32_t index = 0;
        std::int32_t advance = 0;  // 1/64 px, the unit Qt's layout adds advances in
    };
    PlainGlyph plainGlyph(char32_t cp);
    PlainGlyph probeGlyph(char32_t cp) const;
    // Draws a one-row piece as a layout of it would, with its row's top at origin; false
    // (and nothing drawn) when a character needs the layout.
    bool drawPlainRow(QPainter& painter, std::string_view bytes, QPointF origin);
    void fontChanged();
    qreal availableWidth() const;
    qreal margin() const;
    qreal topY() const;
    int visibleRows() const;
    Row nextRow(Row r);
    Row previousRow(Row r);
    Row lastRow();
    Row rowOf(TextPos p);
    std::optional<int> rowsFromTop(Row target);
    TextPos posAt(QPoint viewportPoint);
    TextPos posInRow(Row r, qreal x);
    qreal caretX(TextPos p);
    QRect caretRect();

    // Scrolling.
    // maxTop_ from the text, then the bar.
    void updateScrollRange();
    void findMaxTop();
    void scrollTo(Row top);
    // The bar to the range and value of maxTop_ and top_, if they changed since.
    void syncBar();
    void scrollByRows(int count);
    void ensureCaretVisible();

    // Editing.
    void edit(TextPos from, TextPos to, LogText&& with, EditKind kind);
    void edited();
    void applyStep(Edit& step);
    // Applies the newest step of `from` (undo or redo) and keeps it in `into`, to go back.
    void takeStep(std::deque<Edit>& from, std::deque<Edit>& into, bool undoing);
    void typeText(QString typed, EditKind kind = EditKind::Typing);
    void deleteBackward(bool word);
    void deleteForward(bool word);
    // Deletes the selection, or else the character (word) after or before the caret.
    void deleteNext(bool forward, bool word);
    void pasteFrom(QClipboard::Mode mode);
    TextPos selectionStart() const { return std::min(caret_, anchor_); }
    TextPos selectionEnd() const { return std::max(caret_, anchor_); }
    bool hasSelection() const { return caret_ != anchor_; }
    TextPos moved(TextPos p, int move);
    TextPos nextCursorPos(TextPos p, bool word);
    TextPos previousCursorPos(TextPos p, bool word);
    QString clipText(TextPos from, TextPos to, bool* cut) const;
    bool handlesKey(QKeyEvent* event) const;
    void caretMoved(bool keepAnchor, bool keepPreferredX = false);
    void dragTo(QPoint point);
    void restartBlink();
    void updatePrimarySelection();
    void repaintSoon();
    // Everything on screen is to be drawn again.
    void repaintAll();
    // Brings the screen to the rows from top_ down: moved when only new rows came.
    void showNewRows();
    // Watches the box's window for the start of its paints.
    void watchWindow();

    LogText text_;
    LogScrollBar* bar_;
    Row top_;
    Row maxTop_;  // the highest top row: the last row at the bottom
    // The top row the pixels on screen were drawn from; it lags top_ by the rows that came
    // since the last refresh, and a partial paint draws from it so that it fits the rest.
    Row shown_;
    bool shownStale_ = true;  // something besides new rows changed since shown_
    int typingLimit_ = 0;
    bool readOnly_ = false;
    bool unsavedEdits_ = false;
    bool programEdit_ = false;  // setText() at work: not the user's edit
    TextPos caret_;
    TextPos anchor_;
    int preferredX_ = -1;
    QString preedit_;
    int preeditCursor_ = 0;
    bool caretOn_ = false;
    bool selectingWords_ = false;
    QBasicTimer blink_;
    QBasicTimer autoScroll_;
    bool rowsDue_ = false;       // rows came since the last showNewRows()
    bool barDue_ = false;        // the bar is behind maxTop_ or top_
    QPointer<QWidget> watched_;  // the window whose paints bring them on screen
    int autoScrollStep_ = 0;
    QPoint lastMouse_;
    int wheelRemainder_ = 0;  // eighths of a degree not yet scrolled
    std::deque<Edit> undo_;
    std::deque<Edit> redo_;

    // Layouts of the pieces recently shown or measured, by line and piece.
    std::unordered_map<std::uint64_t, std::unique_ptr<QTextLayout>> layouts_;
    struct RowMemo {
        std::size_t line = static_cast<std::size_t>(-1);
        int rows = 0;
    };
    std::array<RowMemo, 64> rowMemo_{};  // rows of recently measured one-piece lines
    QFont unshapedFont_;  // the box's font, for pieces that need no shaping
    qreal rowHeight_ = 1;
    qreal asciiAdvance_[128] = {};
    std::unordered_map<char32_t, qreal> advances_;
    QRawFont rawFont_;          // the primary font engine of unshapedFont_
    std::int32_t plainAscent_ = 0;  // 1/64 px: a plain row's baseline below its top
    std::array<PlainGlyph, 128> asciiGlyphs_{};
    std::unordered_map<char32_t, PlainGlyph> glyphs_;
    std::vector<quint32> runGlyphs_;  // a row's glyph run, kept to spare allocations
    std::vector<QPointF> runPositions_;
    double scale_ = 1;
};

}  // namespace clocktest
