/*
 * A plain-text log widget that exchanges CRLF text with its callers while its document holds plain
 * line breaks, converting on the way in and again on the way out. The program's own lines enter
 * through a separate cursor, so the typing limit, checked in the key and paste handlers, does not
 * touch them.
 */
#include "display/log_box.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace clocktest {

namespace {

QString toDocumentText(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

}  // namespace

LogBox::LogBox(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The undo stack would keep a copy of every appended line for the whole shift.
    setUndoRedoEnabled(false);
}

void LogBox::appendLine(const QString& lineWithCrLf) {
    QScrollBar* bar = verticalScrollBar();
    // Sampled before the insert, which can raise the maximum and make a box at the bottom look
    // scrolled up.
    const bool following = bar->value() >= bar->maximum();
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(toDocumentText(lineWithCrLf));
    if (following) bar->setValue(bar->maximum());
}

QString LogBox::text() const {
    // toRawText keeps non-breaking spaces as typed; blocks are separated by U+2029.
    QString raw = document()->toRawText();
    raw.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
    raw.replace(QChar::LineSeparator, QStringLiteral("\r\n"));
    return raw;
}

void LogBox::setText(const QString& textWithCrLf) { setPlainText(toDocumentText(textWithCrLf)); }

void LogBox::keyPressEvent(QKeyEvent* event) {
    const bool inserts = !event->text().isEmpty() && event->text().at(0).isPrint();
    // A key typed over a selection replaces it, so it passes even at the limit.
    if (typingLimit_ > 0 && inserts && !textCursor().hasSelection() && length() >= typingLimit_) {
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void LogBox::insertFromMimeData(const QMimeData* source) {
    if (typingLimit_ <= 0 || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    // Pasting replaces the selection, so its size counts as room: limit 100, length 98 and 5
    // selected leave 7.
    const int room = typingLimit_ - length() + textCursor().selectedText().size();
    if (room <= 0) return;
    textCursor().insertText(source->text().left(room));
}

}  // namespace clocktest
