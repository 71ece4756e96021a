// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/display/log_box.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QPlainTextDocumentLayout>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <optional>

namespace clocktest {

namespace {

QString toDocumentText(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

}  // namespace

// The log's scroll bar. Every appended line changes its range and value, yet in a long log
// the handle moves by a pixel only every few hundred lines; repainting it for each line
// (the style fills the groove with a gradient, which Qt spreads over worker threads) cost
// more than the line itself. While held, range and value changes repaint nothing; on
// release it repaints if the picture differs from the one on screen.
class LogScrollBar final : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

    void hold() { held_ = true; }
    void release() {
        held_ = false;
        if (painted_ != look()) update();
    }

protected:
    void sliderChange(SliderChange change) override {
        if (held_ && change != SliderOrientationChange) return;
        QScrollBar::sliderChange(change);
    }
    void paintEvent(QPaintEvent* event) override {
        painted_ = look();
        QScrollBar::paintEvent(event);
    }

private:
    // What range, value and page step decide in the picture: the handle, and the arrows,
    // which the style draws disabled at either end.
    struct Look {
        QRect handle;
        bool atMinimum = false;
        bool atMaximum = false;
        friend bool operator==(const Look&, const Look&) = default;
    };
    Look look() const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
                value() == minimum(), value() == maximum()};
    }

    bool held_ = false;
    std::optional<Look> painted_;  // empty until the first paint
};

// The log's text layout. Qt's plain-text layout answers a line added at the end of the
// text with a repaint of the whole visible log (it recognises only an added last block,
// and a line with its line end fills the last block and opens a new one). For the
// program's own appends it asks instead for the changed blocks alone; the scroll that
// follows moves the rest on screen, so each reading paints one line, not the whole box.
class LogLayout final : public QPlainTextDocumentLayout {
public:
    using QPlainTextDocumentLayout::QPlainTextDocumentLayout;

    bool appending = false;  // set by LogBox::appendLine around its insertion at the end

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override {
        if (!appending || charsRemoved != 0) {
            QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
            return;
        }
        {
            const QSignalBlocker quiet(this);
            QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
        }
        emit documentSizeChanged(documentSize());
        // The empty block after the newest line shows nothing, so only filled blocks are
        // repainted. A long text appended at once is repainted whole, as Qt would.
        QTextBlock changed[kMostBlocksUpdated];
        int visited = 0, n = 0;
        for (QTextBlock b = document()->findBlock(from); b.isValid(); b = b.next()) {
            if (++visited > kMostBlocksUpdated) {
                requestUpdate();
                return;
            }
            if (b.length() > 1) changed[n++] = b;
        }
        for (int i = 0; i < n; ++i) emit updateBlock(changed[i]);
    }

private:
    static constexpr int kMostBlocksUpdated = 16;
};

LogBox::LogBox(QWidget* parent)
    : QPlainTextEdit(parent), bar_(new LogScrollBar(Qt::Vertical, this)), layout_(nullptr) {
    auto* doc = new QTextDocument(this);
    layout_ = new LogLayout(doc);
    layout_->setPaintDevice(viewport());
    doc->setDocumentLayout(layout_);
    doc->setDefaultFont(font());
    setDocument(doc);
    setVerticalScrollBar(bar_);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The undo stack would keep a copy of every appended line for the whole shift.
    setUndoRedoEnabled(false);
}

void LogBox::appendLine(const QString& lineWithCrLf) {
    const bool following = bar_->value() >= bar_->maximum();
    bar_->hold();
    layout_->appending = true;
    QTextCursor end(document());
    // Inside an edit block the cursor skips working out its on-screen x position, which
    // looks the line up in the document once more per move.
    end.beginEditBlock();
    end.movePosition(QTextCursor::End);
    end.insertText(toDocumentText(lineWithCrLf));
    end.endEditBlock();
    layout_->appending = false;
    if (following) bar_->setValue(bar_->maximum());
    bar_->release();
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
    const int room = typingLimit_ - length() + textCursor().selectedText().size();
    if (room <= 0) return;
    textCursor().insertText(source->text().left(room));
}

}  // namespace clocktest
