// SPDX-License-Identifier: GPL-3.0-or-later
// Text in and out of the log box other than by keys: the clipboard (copy, cut, paste, the
// X11 selection), cut to kLargestTransfer characters with a message, and input methods.
#include "shell/display/log_box.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QMimeData>
#include <algorithm>

#include "shell/display/log_box_parts.h"

namespace clocktest {

using logbox::cutTo;
using logbox::decode;
using logbox::isContinuation;
using logbox::units;

namespace {

// Copies for the clipboard look at no more than this many bytes of the selection: at
// least kLargestTransfer characters however many bytes each takes.
constexpr std::size_t kLargestTransferBytes = 4 * static_cast<std::size_t>(LogBox::kLargestTransfer);

}  // namespace

// ---- the clipboard

QString LogBox::clipText(TextPos from, TextPos to, bool* cut) const {
    // Look at no more than kLargestTransferBytes bytes of the selection.
    TextPos stop = to;
    std::size_t bytes = 0;
    bool shortened = false;
    for (std::size_t l = from.line; l <= to.line; ++l) {
        const std::string_view line = text_.line(l);
        // The first line counts from the selection's start and the last one up to its end; a
        // selection within one line uses both bounds.
        const std::size_t start = l == from.line ? from.byte : 0;
        const std::size_t end = l == to.line ? to.byte : line.size();
        if (bytes + (end - start) > kLargestTransferBytes) {
            std::size_t b = start + (kLargestTransferBytes - bytes);
            while (b > start && isContinuation(line[b])) --b;
            stop = {l, b};
            shortened = true;
            break;
        }
        bytes += end - start + 1;
    }
    // The limit in bytes alone is not enough: 4 Mi bytes of ASCII decode to 4 Mi characters, and
    // the cut below brings them down to 1 Mi. Lines are joined with a bare "\n", not the "\r\n" of
    // text().
    QString text = decode(text_.toString(from, stop, "\n"));
    *cut = shortened || text.size() > kLargestTransfer;
    cutTo(text, kLargestTransfer);
    return text;
}

// Gives no more than clipText() does, so a very long selection comes back shortened, and the
// caller is not told.
QString LogBox::selectedText() const {
    bool cut = false;
    return clipText(selectionStart(), selectionEnd(), &cut);
}

void LogBox::copy() {
    // Copying with nothing selected leaves the clipboard's content alone.
    if (!hasSelection()) return;
    bool cut = false;
    QGuiApplication::clipboard()->setText(clipText(selectionStart(), selectionEnd(), &cut));
    if (cut)
        emit messageForUser(tr("选中的内容超过 %1 个字符，只复制了前 %1 个字符。"
                                           "要保存整个日志，请用“保存”按钮。")
                                .arg(kLargestTransfer));
}

void LogBox::cut() {
    if (readOnly_ || !hasSelection()) return;
    bool tooMuch = false;
    const QString text = clipText(selectionStart(), selectionEnd(), &tooMuch);
    // Unlike copy(), which hands over the first part, cutting refuses altogether: the whole
    // selection would be deleted while only its beginning was on the clipboard.
    if (tooMuch) {
        emit messageForUser(tr("选中的内容超过 %1 个字符，一次剪切不了，日志没有改动。"
                                           "请少选一些再剪切；要保存整个日志，请用“保存”按钮。")
                                .arg(kLargestTransfer));
        return;
    }
    QGuiApplication::clipboard()->setText(text);
    edit(selectionStart(), selectionEnd(), LogText(), EditKind::Other);
}

void LogBox::paste() { pasteFrom(QClipboard::Clipboard); }

void LogBox::pasteFrom(QClipboard::Mode mode) {
    if (readOnly_) return;
    const QMimeData* offered = QGuiApplication::clipboard()->mimeData(mode);
    if (!offered || !offered->hasText()) return;
    QString text = offered->text();
    // The full length is noted before the cut, both to decide whether a message is due and to show
    // it there.
    const qsizetype length = text.size();
    cutTo(text, kLargestTransfer);
    // typeText() replaces the selection and applies the typing limit as for keys; kind Other makes
    // the paste one undo step that typing does not join.
    typeText(std::move(text), EditKind::Other);
    if (length > kLargestTransfer)
        emit messageForUser(tr("要粘贴的内容有 %1 个字符，太长了：日志框一次最多粘贴 %2 个字符，"
                                           "只粘贴了前 %2 个字符。")
                                .arg(length)
                                .arg(kLargestTransfer));
}

void LogBox::updatePrimarySelection() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // When the selection is dropped, the text offered before stays available for pasting.
    // Platforms without a selection clipboard skip this.
    if (!hasSelection() || !clipboard->supportsSelection()) return;
    bool cut = false;
    clipboard->setText(clipText(selectionStart(), selectionEnd(), &cut), QClipboard::Selection);
}

// ---- input methods

void LogBox::inputMethodEvent(QInputMethodEvent* event) {
    if (readOnly_) {
        event->ignore();
        return;
    }
    if (event->replacementLength() > 0 || event->replacementStart() != 0) {
        // The replaced text is given around the caret, within the piece the input method
        // was shown (ImSurroundingText).
        const std::size_t piece = pieceOf(caret_);
        const std::string_view bytes = pieceBytes(caret_.line, piece);
        const std::size_t start = pieceStart(text_.line(caret_.line), piece);
        // All positions here are UTF-16 units within the piece. With the caret at 5, a replacement
        // start of -2 and a length of 2 give 3 to 5. The clamps hold the range inside the piece
        // and keep its end from falling before its start.
        const int at = units(bytes, caret_.byte - start);
        const int from = std::clamp(at + event->replacementStart(), 0, static_cast<int>(utf16Length(bytes)));
        const int to = std::clamp(from + event->replacementLength(), from, static_cast<int>(utf16Length(bytes)));
        // The range to replace becomes the selection, so the typeText() below takes it out and
        // puts the committed text in as a single edit.
        anchor_ = {caret_.line, start + byteOffsetOfUtf16(bytes, static_cast<std::size_t>(from))};
        caret_ = {caret_.line, start + byteOffsetOfUtf16(bytes, static_cast<std::size_t>(to))};
        // With no text to commit, typeText() is not called, so the range has to be deleted here.
        if (event->commitString().isEmpty() && hasSelection())
            edit(selectionStart(), selectionEnd(), LogText(), EditKind::Other);
    }
    if (!event->commitString().isEmpty()) typeText(event->commitString());
    // Text still being composed is kept apart from text_ and so stays out of the undo history
    // until it is committed.
    preedit_ = event->preeditString();
    // The cursor stands at the end of the composed text unless the input method places it; a
    // Cursor attribute of length 0 hides it, noted as -1.
    preeditCursor_ = static_cast<int>(preedit_.size());
    for (const QInputMethodEvent::Attribute& a : event->attributes())
        if (a.type == QInputMethodEvent::Cursor) preeditCursor_ = a.length > 0 ? a.start : -1;
    ensureCaretVisible();
    restartBlink();
    repaintAll();
    event->accept();
}

QVariant LogBox::inputMethodQuery(Qt::InputMethodQuery query) const {
    auto* self = const_cast<LogBox*>(this);  // layouts are built on demand
    // The input method sees the caret's piece as its surrounding text, so cursor and anchor are
    // counted from the start of that piece, and inputMethodEvent() reads replacements the same
    // way. This keeps the answer small even in a line of megabytes.
    const std::size_t piece = pieceOf(caret_);
    const std::string_view bytes = pieceBytes(caret_.line, piece);
    const std::size_t start = pieceStart(text_.line(caret_.line), piece);
    switch (query) {
    case Qt::ImEnabled: return !readOnly_;
    case Qt::ImCursorRectangle:
    // caretRect() is relative to the viewport, while the query is answered in the widget's
    // coordinates, hence the shift.
    case Qt::ImAnchorRectangle: return QRectF(self->caretRect().translated(viewport()->pos()));
    case Qt::ImFont: return font();
    case Qt::ImCursorPosition: return units(bytes, caret_.byte - start);
    case Qt::ImAnchorPosition:
        // An anchor outside this piece has no position in the surrounding text, so the caret's is
        // given instead. In a piece starting at byte 2048, with the caret at 2050 and the anchor
        // at 100, both are reported as the caret.
        if (anchor_.line == caret_.line && anchor_.byte >= start && anchor_.byte <= start + bytes.size())
            return units(bytes, anchor_.byte - start);
        return units(bytes, caret_.byte - start);
    case Qt::ImSurroundingText: return decode(bytes);
    // This may reach over several lines or pieces, beyond what the surrounding text shows.
    case Qt::ImCurrentSelection: return hasSelection() ? selectedText() : QString();
    case Qt::ImHints: return static_cast<int>(Qt::ImhMultiLine);
    default: return QAbstractScrollArea::inputMethodQuery(query);
    }
}

}  // namespace clocktest
