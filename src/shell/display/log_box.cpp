// SPDX-License-Identifier: GPL-3.0-or-later
// The log box as a widget: it holds the program's lines, and takes Qt's events (mouse,
// wheel, focus, timers, size and font) to the parts that lay out, edit and exchange text.
#include "shell/display/log_box.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTextLayout>  // the layouts the box owns, for its destructor
#include <QWheelEvent>
#include <algorithm>

#include "shell/display/log_box_parts.h"
#include "shell/display/look.h"

namespace clocktest {

using logbox::decode;
using logbox::units;

LogBox::LogBox(QWidget* parent) : QAbstractScrollArea(parent), bar_(new LogScrollBar(Qt::Vertical, this)) {
    setVerticalScrollBar(bar_);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    bar_->setSingleStep(1);
    fontChanged();
}

LogBox::~LogBox() = default;

// ---- the program's lines

void LogBox::appendLine(const QString& lineWithCrLf) {
    const QByteArray utf8 = lineWithCrLf.toUtf8();
    appendUtf8(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

void LogBox::appendUtf8(std::string_view lineWithCrLf) {
    const bool following = top_.line >= maxTop_.line;
    const TextPos endBefore = text_.end();
    text_.append(lineWithCrLf);
    forgetLine(endBefore.line);
    // A caret at the very end stays at the end, after the new line, as in an editor.
    if (caret_ == endBefore) caret_ = text_.end();
    if (anchor_ == endBefore) anchor_ = text_.end();
    // The bar takes the new range and place as the window paints (showNewRows): setting
    // a slider's value, which Qt also announces to accessibility tools, was a fifth of
    // what the window spent on a reading at the line rate (384 lines a second a box), for
    // a handle drawn at most once a refresh.
    findMaxTop();
    barDue_ = true;
    if (following) {
        top_ = maxTop_;
    } else if (endBefore.line <= top_.line + static_cast<std::size_t>(visibleRows())) {
        shownStale_ = true;  // the new line shows inside the view: no scroll stands for it
    }
    repaintSoon();  // the new rows, if in view, and the bar's handle
}

void LogBox::repaintSoon() {
    // Readings may come far faster than a screen shows them: the rows that came are
    // brought on screen together as the window's next paint begins (see eventFilter).
    // Marking the bottom row, which that paint draws anyway, makes sure the paint comes.
    // A timer of the box's own did this at its own rate, about as often as the window
    // paints but out of step with it: five boxes woke the program 300 times a second.
    if (rowsDue_) return;
    rowsDue_ = true;
    watchWindow();
    viewport()->update(QRect(0, viewport()->height() - 1, viewport()->width(), 1));
}

void LogBox::watchWindow() {
    QWidget* w = window();
    if (w == watched_) return;
    if (watched_) watched_->removeEventFilter(this);
    watched_ = w;
    w->installEventFilter(this);
}

bool LogBox::eventFilter(QObject* watched, QEvent* event) {
    // The window's paint of all that changed is about to begin: what the rows moved on
    // screen and the rows that came join it.
    if (watched == watched_ && event->type() == QEvent::UpdateRequest && rowsDue_) {
        rowsDue_ = false;
        showNewRows();
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

void LogBox::repaintAll() {
    shownStale_ = true;
    viewport()->update();
}

void LogBox::showNewRows() {
    // Following the end, the rows on screen only move up and new ones come at the bottom:
    // the pixels already drawn are moved (one copy in the window's picture) and only the
    // rows that came, and the one that was last, are drawn. Drawing every row of five
    // boxes at every refresh was a fifth of the program's CPU at the line's full rate.
    // Anything else since the last drawing (an edit, a scroll, the font) draws it all.
    if (barDue_) {
        // Its picture changes only with its handle or an arrow, checked here once a paint.
        bar_->hold();
        syncBar();
        bar_->release();
    }
    const int h = viewport()->height();
    const int step = static_cast<int>(rowHeight_);
    int moved = 0;
    bool blit = !shownStale_ && step == rowHeight_ && shown_ != Row{} && top_ != Row{} && shown_ <= top_ &&
                top_.line < text_.lineCount() && h > 0;
    for (Row r = shown_; blit && r < top_; r = nextRow(r))
        if (++moved * step >= h) blit = false;
    shown_ = top_;
    shownStale_ = false;
    if (!blit) {
        viewport()->update();
        return;
    }
    if (moved == 0) return;
    const int dy = moved * step;
    viewport()->scroll(0, -dy);
    // The row that was last may have grown (the text ended inside it), and a row cut
    // by the bottom edge comes into view whole.
    viewport()->update(QRect(0, std::max(0, h - dy - step - h % step), viewport()->width(), h));
}

QString LogBox::text() const { return decode(text_.toCrLf()); }

void LogBox::setText(const QString& textWithCrLf) {
    const QByteArray utf8 = textWithCrLf.toUtf8();
    programEdit_ = true;
    edit({}, text_.end(), LogText(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size()))),
         EditKind::Other);
    programEdit_ = false;
}

void LogBox::clearLog() {
    setText(QStringLiteral(" "));
    undo_.back().clears = true;
}

void LogBox::keepFirstLines(qsizetype lines) {
    const auto keep = static_cast<std::size_t>(std::max<qsizetype>(lines, 0));
    if (keep < text_.lineCount()) text_.replace({keep, 0}, text_.end(), LogText());
    undo_.clear();
    redo_.clear();
    caret_ = std::min(caret_, text_.end());
    anchor_ = std::min(anchor_, text_.end());
    forgetLayouts();
    updateScrollRange();
    scrollTo(std::min(top_, maxTop_));
}

// ---- events

bool LogBox::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride && handlesKey(static_cast<QKeyEvent*>(event))) {
        // The box's own keys win over shortcuts elsewhere in the window.
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            keyPressEvent(key);  // a tab is text here, not a move to the next control
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void LogBox::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        caret_ = posAt(at);
        selectingWords_ = false;
        caretMoved(event->modifiers() & Qt::ShiftModifier);
    } else if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
        caret_ = posAt(at);
        caretMoved(false);
        pasteFrom(QClipboard::Selection);
    }
}

void LogBox::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    lastMouse_ = event->position().toPoint();
    const int y = lastMouse_.y();
    autoScrollStep_ = y < 0 ? -1 : y > viewport()->height() ? 1 : 0;
    if (autoScrollStep_ != 0) {
        if (!autoScroll_.isActive()) autoScroll_.start(50, this);
    } else {
        autoScroll_.stop();
    }
    dragTo(lastMouse_);
}

void LogBox::dragTo(QPoint point) {
    point.setY(std::clamp(point.y(), 0, viewport()->height() - 1));
    caret_ = posAt(point);
    caretMoved(true);
}

void LogBox::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    autoScroll_.stop();
    updatePrimarySelection();
}

void LogBox::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const TextPos p = posAt(event->position().toPoint());
    const std::size_t piece = pieceOf(p);
    const std::string_view bytes = pieceBytes(p.line, piece);
    const std::size_t start = pieceStart(text_.line(p.line), piece);
    const QString text = decode(bytes);
    int from = units(bytes, p.byte - start), to = from;
    const auto inWord = [&text](int i) { return text.at(i).isLetterOrNumber() || text.at(i) == QLatin1Char('_'); };
    while (from > 0 && inWord(from - 1)) --from;
    while (to < text.size() && inWord(to)) ++to;
    if (from == to && to < text.size()) ++to;  // not in a word: the character itself
    anchor_ = {p.line, start + byteOffsetOfUtf16(bytes, static_cast<std::size_t>(from))};
    caret_ = {p.line, start + byteOffsetOfUtf16(bytes, static_cast<std::size_t>(to))};
    caretMoved(true);
    updatePrimarySelection();
}

void LogBox::wheelEvent(QWheelEvent* event) {
    wheelRemainder_ += event->angleDelta().y();
    const int steps = wheelRemainder_ / 120;
    wheelRemainder_ -= steps * 120;
    if (steps != 0) scrollByRows(-steps * QApplication::wheelScrollLines());
    event->accept();
}

void LogBox::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(tr("撤销"), this, &LogBox::undo)->setEnabled(canUndo() && !readOnly_);
    menu.addAction(tr("重做"), this, &LogBox::redo)->setEnabled(canRedo() && !readOnly_);
    menu.addSeparator();
    menu.addAction(tr("剪切"), this, &LogBox::cut)->setEnabled(hasSelection() && !readOnly_);
    menu.addAction(tr("复制"), this, &LogBox::copy)->setEnabled(hasSelection());
    menu.addAction(tr("粘贴"), this, &LogBox::paste)->setEnabled(!readOnly_);
    menu.addAction(tr("删除"), this, [this] { deleteForward(false); })
        ->setEnabled(hasSelection() && !readOnly_);
    menu.addSeparator();
    menu.addAction(tr("全选"), this, &LogBox::selectAll);
    menu.exec(event->globalPos());
}

void LogBox::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    restartBlink();
    repaintAll();
}

void LogBox::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    blink_.stop();
    caretOn_ = false;
    repaintAll();
}

void LogBox::restartBlink() {
    if (!hasFocus()) return;
    caretOn_ = true;
    const int period = QApplication::cursorFlashTime() / 2;  // ms on, then off
    if (period > 0) blink_.start(period, this);
}

void LogBox::timerEvent(QTimerEvent* event) {
    if (event->timerId() == blink_.timerId()) {
        caretOn_ = !caretOn_;
        // The caret's place is reckoned from the newest rows; while the screen still shows
        // older ones, a part drawn from the newest would not fit the rest.
        if (shown_ == top_ && !shownStale_)
            viewport()->update(caretRect().adjusted(-1, 0, 1, 0));
        else
            repaintAll();
    } else if (event->timerId() == autoScroll_.timerId()) {
        scrollByRows(autoScrollStep_);
        dragTo(lastMouse_);
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
}

void LogBox::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    forgetLayouts();
    updateScrollRange();
}

// The viewport also changes width without the box doing so: when the scroll bar's width
// changes with the window's scale.
bool LogBox::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Resize) {
        forgetLayouts();
        updateScrollRange();
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void LogBox::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) fontChanged();
}

}  // namespace clocktest
