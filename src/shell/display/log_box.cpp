// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/display/log_box.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextLayout>
#include <algorithm>
#include <array>

#include "shell/display/look.h"

namespace clocktest {

namespace {

// The text's distance from the frame, as a text document's margin has it (px).
constexpr int kMargin = 4;
// A line is laid out in pieces of this many bytes (about 2 000 characters of a log, 700
// of Chinese text): laying out one piece costs well under a millisecond, so neither
// painting nor a key in a line of megabytes ever lays out more than a few pieces.
constexpr std::size_t kPieceBytes = 2048;
// A screen's refresh period (ms): the program's lines are not painted more often.
constexpr int kRefreshMs = 16;
// Layouts kept for lines recently shown (a box shows about 14 lines).
constexpr std::size_t kMostLayouts = 256;
// Copies for the clipboard look at no more than this many bytes of the selection: at
// least kLargestTransfer characters however many bytes each takes.
constexpr std::size_t kLargestTransferBytes = 4 * static_cast<std::size_t>(LogBox::kLargestTransfer);

QString decode(std::string_view bytes) { return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())); }

int units(std::string_view bytes, std::size_t upTo) {
    return static_cast<int>(utf16Length(bytes.substr(0, std::min(upTo, bytes.size()))));
}

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The code point starting at bytes[i], and where the next one starts.
char32_t decodeAt(std::string_view bytes, std::size_t& i) {
    const auto b = static_cast<unsigned char>(bytes[i++]);
    if (b < 0x80) return b;
    const int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    char32_t cp = b & (0x3F >> extra);
    for (int k = 0; k < extra && i < bytes.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(bytes[i++]) & 0x3F);
    return cp;
}

// Cuts a text to `length` UTF-16 units without splitting a surrogate pair.
void cutTo(QString& text, qsizetype length) {
    if (text.size() <= length) return;
    if (length > 0 && text.at(length - 1).isHighSurrogate()) --length;
    text.truncate(length);
}

// Characters that need neither joining nor combining: Latin up to the combining marks,
// Han and the CJK punctuation, full-width forms. A run of them is as wide as the sum of
// its characters, and lays out the same without shaping.
bool standsAlone(char32_t cp) {
    return cp < 0x300 || (cp >= 0x3000 && cp < 0xA000) || (cp >= 0xFF00 && cp < 0xFFF0);
}

bool allStandAlone(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();)
        if (!standsAlone(decodeAt(bytes, i))) return false;
    return true;
}

std::uint64_t layoutKey(std::size_t line, std::size_t piece) { return (static_cast<std::uint64_t>(line) << 20) | piece; }

}  // namespace

// The log's scroll bar. Every appended line changes its range and value, yet in a long log
// the handle moves by a pixel only every few hundred lines; repainting it for each line
// (the style fills the groove with a gradient, which Qt spreads over worker threads) cost
// more than the line itself. While held, range and value changes repaint nothing; on
// release it repaints if the picture differs from the one on screen.
class LogScrollBar final : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

    // A bar as narrow as the box, when the whole window is drawn smaller than designed.
    double scale = 1;
    QSize sizeHint() const override {
        QSize hint = QScrollBar::sizeHint();
        hint.setWidth(qRound(hint.width() * scale));
        return hint;
    }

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
    const bool following = bar_->value() >= bar_->maximum();
    const TextPos endBefore = text_.end();
    text_.append(lineWithCrLf);
    forgetLine(endBefore.line);
    // A caret at the very end stays at the end, after the new line, as in an editor.
    if (caret_ == endBefore) caret_ = text_.end();
    if (anchor_ == endBefore) anchor_ = text_.end();
    bar_->hold();
    updateScrollRange();
    if (following) {
        top_ = maxTop_;
        setBarValue();
        repaintSoon();
    } else if (endBefore.line <= top_.line + static_cast<std::size_t>(visibleRows())) {
        repaintSoon();
    }
    bar_->release();
}

void LogBox::repaintSoon() {
    // Readings may come far faster than a screen shows them: the first one is painted at
    // once, those that follow within a refresh (16 ms) together at its end.
    if (refresh_.isActive()) {
        repaintDue_ = true;
        return;
    }
    viewport()->update();
    refresh_.start(kRefreshMs, this);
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

// ---- pieces and layout

std::size_t LogBox::pieceCount(std::string_view line) const {
    return line.size() <= kPieceBytes ? 1 : (line.size() + kPieceBytes - 1) / kPieceBytes;
}

std::size_t LogBox::pieceStart(std::string_view line, std::size_t piece) const {
    std::size_t b = piece * kPieceBytes;
    while (b > 0 && b < line.size() && isContinuation(line[b])) --b;
    return b;
}

std::size_t LogBox::pieceOf(TextPos p) const {
    const std::string_view line = text_.line(p.line);
    const std::size_t n = pieceCount(line);
    std::size_t piece = std::min(p.byte / kPieceBytes, n - 1);
    if (piece + 1 < n && p.byte >= pieceStart(line, piece + 1)) ++piece;
    return piece;
}

std::string_view LogBox::pieceBytes(std::size_t line, std::size_t piece) const {
    const std::string_view bytes = text_.line(line);
    const std::size_t start = pieceStart(bytes, piece);
    const std::size_t end = piece + 1 < pieceCount(bytes) ? pieceStart(bytes, piece + 1) : bytes.size();
    return bytes.substr(start, end - start);
}

qreal LogBox::topY() const {
    // The margin is above the first line only, as in a text document: scrolled, the top
    // row starts at the top.
    return top_ == Row{} ? margin() : 0;
}

void LogBox::setScale(double scale) {
    scale_ = scale;
    bar_->scale = scale;
    bar_->updateGeometry();
}

qreal LogBox::margin() const { return kMargin * scale_; }

qreal LogBox::textRoom(int boxWidth, double scale) const {
    const int bar = qRound(bar_->QScrollBar::sizeHint().width() * scale);
    return boxWidth - 2 * frameWidth() - bar - 2 * kMargin * scale;
}

qreal LogBox::availableWidth() const { return std::max<qreal>(1, viewport()->width() - 2 * margin()); }

int LogBox::visibleRows() const {
    return std::max(1, static_cast<int>((viewport()->height() - margin()) / rowHeight_));
}

void LogBox::layOut(QTextLayout& layout) const {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    const qreal width = availableWidth();
    layout.beginLayout();
    for (int row = 0;; ++row) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, row * rowHeight_));
    }
    layout.endLayout();
}

QTextLayout* LogBox::layout(std::size_t line, std::size_t piece) {
    const std::uint64_t key = layoutKey(line, piece);
    if (const auto it = layouts_.find(key); it != layouts_.end()) return it->second.get();
    if (layouts_.size() >= kMostLayouts) layouts_.clear();
    const std::string_view bytes = pieceBytes(line, piece);
    // The program's own lines (and most typed text) go without shaping; a piece with a
    // joining or combining script keeps it, so it shows as it was typed.
    auto laid = std::make_unique<QTextLayout>(decode(bytes), allStandAlone(bytes) ? unshapedFont_ : font(), viewport());
    layOut(*laid);
    return layouts_.emplace(key, std::move(laid)).first->second.get();
}

bool LogBox::fitsOneRow(std::string_view bytes) {
    if (bytes.size() > kPieceBytes) return false;
    const qreal limit = availableWidth() - 1;
    qreal width = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const char32_t cp = decodeAt(bytes, i);
        if (cp < 0x80) {
            if (cp < 0x20) return false;  // tabs and control characters: the layout knows
            width += asciiAdvance_[cp];
        } else if (standsAlone(cp)) {
            // The width of a run is the sum of its characters' widths. Anything else
            // (joining, combining) goes to the layout.
            auto it = advances_.find(cp);
            if (it == advances_.end())
                it = advances_.emplace(cp, QFontMetricsF(font()).horizontalAdvance(QChar(static_cast<char16_t>(cp)))).first;
            width += it->second;
        } else {
            return false;
        }
        if (width > limit) return false;
    }
    return true;
}

int LogBox::rows(std::size_t line, std::size_t piece) {
    const std::string_view bytes = text_.line(line);
    if (bytes.size() > kPieceBytes) return layout(line, piece)->lineCount();
    // Each append walks back over the last page's lines; their row counts are kept.
    RowMemo& memo = rowMemo_[line % rowMemo_.size()];
    if (memo.line == line) return memo.rows;
    const int count = fitsOneRow(bytes) ? 1 : layout(line, piece)->lineCount();
    memo = {line, count};
    return count;
}

void LogBox::forgetLayouts() {
    layouts_.clear();
    rowMemo_.fill(RowMemo{});
}

void LogBox::forgetLine(std::size_t line) {
    rowMemo_[line % rowMemo_.size()] = RowMemo{};
    const std::size_t pieces = pieceCount(text_.line(line));
    for (std::size_t piece = 0; piece <= pieces; ++piece) layouts_.erase(layoutKey(line, piece));
}

void LogBox::fontChanged() {
    const QFontMetricsF metrics(font());
    unshapedFont_ = withoutShaping(font());
    rowHeight_ = std::max<qreal>(1, metrics.lineSpacing());
    for (int c = 0; c < 128; ++c) asciiAdvance_[c] = metrics.horizontalAdvance(QChar(c));
    advances_.clear();
    forgetLayouts();
    updateScrollRange();
    viewport()->update();
}

LogBox::Row LogBox::nextRow(Row r) {
    if (r.row + 1 < rows(r.line, r.piece)) return {r.line, r.piece, r.row + 1};
    if (r.piece + 1 < pieceCount(text_.line(r.line))) return {r.line, r.piece + 1, 0};
    if (r.line + 1 < text_.lineCount()) return {r.line + 1, 0, 0};
    return r;
}

LogBox::Row LogBox::previousRow(Row r) {
    if (r.row > 0) return {r.line, r.piece, r.row - 1};
    if (r.piece > 0) return {r.line, r.piece - 1, rows(r.line, r.piece - 1) - 1};
    if (r.line == 0) return r;
    const std::size_t piece = pieceCount(text_.line(r.line - 1)) - 1;
    return {r.line - 1, piece, rows(r.line - 1, piece) - 1};
}

LogBox::Row LogBox::lastRow() {
    const std::size_t line = text_.lineCount() - 1;
    const std::size_t piece = pieceCount(text_.line(line)) - 1;
    return {line, piece, rows(line, piece) - 1};
}

LogBox::Row LogBox::rowOf(TextPos p) {
    const std::size_t piece = pieceOf(p);
    const std::string_view line = text_.line(p.line);
    if (line.size() <= kPieceBytes && fitsOneRow(line)) return {p.line, 0, 0};
    QTextLayout* l = layout(p.line, piece);
    const QTextLine row = l->lineForTextPosition(units(pieceBytes(p.line, piece), p.byte - pieceStart(line, piece)));
    return {p.line, piece, row.isValid() ? row.lineNumber() : l->lineCount() - 1};
}

std::optional<int> LogBox::rowsFromTop(Row target) {
    if (target < top_) return std::nullopt;
    Row r = top_;
    for (int i = 0; i <= visibleRows() + 1; ++i) {
        if (r == target) return i;
        const Row next = nextRow(r);
        if (next == r) break;
        r = next;
    }
    return std::nullopt;
}

TextPos LogBox::posInRow(Row r, qreal x) {
    const std::string_view bytes = pieceBytes(r.line, r.piece);
    const QTextLine row = layout(r.line, r.piece)->lineAt(r.row);
    const int at = row.xToCursor(x);
    return {r.line, pieceStart(text_.line(r.line), r.piece) + byteOffsetOfUtf16(bytes, static_cast<std::size_t>(at))};
}

TextPos LogBox::posAt(QPoint point) {
    Row r = top_;
    const int row = static_cast<int>(std::floor((point.y() - topY()) / rowHeight_));
    for (int i = 0; i < row; ++i) {
        const Row next = nextRow(r);
        if (next == r) return text_.end();  // below the last line
        r = next;
    }
    return posInRow(r, point.x() - margin());
}

qreal LogBox::caretX(TextPos p) {
    const std::size_t piece = pieceOf(p);
    const int at = units(pieceBytes(p.line, piece), p.byte - pieceStart(text_.line(p.line), piece));
    const QTextLine row = layout(p.line, piece)->lineForTextPosition(at);
    return row.isValid() ? row.cursorToX(at) : 0;
}

QRect LogBox::caretRect() {
    const std::optional<int> row = rowsFromTop(rowOf(caret_));
    if (!row) return {};
    return QRect(static_cast<int>(margin() + caretX(caret_)), static_cast<int>(topY() + *row * rowHeight_), 1,
                 static_cast<int>(std::ceil(rowHeight_)));
}

// ---- scrolling

void LogBox::updateScrollRange() {
    // The highest top row: the one that shows the last row at the bottom.
    Row top = lastRow();
    for (int i = 1; i < visibleRows(); ++i) {
        const Row previous = previousRow(top);
        if (previous == top) break;
        top = previous;
    }
    maxTop_ = top;
    {
        // The scroll area answers each range change with a queued relayout of its bars,
        // which at the line rate cost more than the line; the bar is always shown, so
        // nothing needs it. The box sets its own top row, so the value needs no signal.
        const QSignalBlocker quiet(bar_);
        bar_->setPageStep(visibleRows());
        bar_->setRange(0, static_cast<int>(maxTop_.line));
    }
    if (top_ > maxTop_) scrollTo(maxTop_);
}

void LogBox::scrollTo(Row top) {
    top_ = std::min(top, maxTop_);
    setBarValue();
    viewport()->update();
}

void LogBox::setBarValue() {
    const QSignalBlocker quiet(bar_);
    bar_->setValue(static_cast<int>(top_.line));
}

void LogBox::scrollContentsBy(int, int) {
    // The user moved the bar: its value is a line, shown from its first row; at the end,
    // the last row goes to the bottom.
    const auto line = static_cast<std::size_t>(bar_->value());
    top_ = line >= maxTop_.line ? maxTop_ : Row{line, 0, 0};
    viewport()->update();
}

void LogBox::scrollByRows(int count) {
    Row r = top_;
    for (; count > 0 && r < maxTop_; --count) r = nextRow(r);
    for (; count < 0; ++count) r = previousRow(r);
    scrollTo(r);
}

void LogBox::ensureCaretVisible() {
    const Row caret = rowOf(caret_);
    if (caret < top_) {
        scrollTo(caret);
        return;
    }
    const std::optional<int> row = rowsFromTop(caret);
    if (row && *row < visibleRows()) return;
    Row top = caret;
    for (int i = 1; i < visibleRows(); ++i) top = previousRow(top);
    scrollTo(top);
}

// ---- editing

void LogBox::edit(TextPos from, TextPos to, LogText&& with, EditKind kind) {
    const TextPos end = LogText::endOfInsert(from, with);
    const bool oneLine = with.lineCount() == 1;
    const bool inserts = from == to;
    LogText removed = text_.replace(from, to, std::move(with));
    bool joined = false;
    if (!undo_.empty() && undo_.back().merges && undo_.back().kind == kind) {
        // Typing and deleting key by key is one step to undo, as long as the keys follow
        // on from each other.
        Edit& last = undo_.back();
        if (kind == EditKind::Typing && inserts && oneLine && last.to == from) {
            last.to = end;
            joined = true;
        } else if (kind == EditKind::Deleting && end == from && last.from == last.to) {
            if (to == last.from) {
                removed.append(std::move(last.other));
                last.other = std::move(removed);
                last.from = last.to = from;
                joined = true;
            } else if (from == last.from) {
                last.other.append(std::move(removed));
                joined = true;
            }
        }
    }
    if (!joined) {
        undo_.push_back(Edit{from, end, std::move(removed), kind, kind != EditKind::Other && oneLine});
        if (undo_.size() > kUndoSteps) undo_.pop_front();
    }
    redo_.clear();
    caret_ = anchor_ = end;
    preferredX_ = -1;
    edited();
    if (!programEdit_) {
        unsavedEdits_ = true;
        emit userEdited();
    }
}

void LogBox::edited() {
    forgetLayouts();
    updateScrollRange();
    ensureCaretVisible();
    restartBlink();
    viewport()->update();
}

void LogBox::applyStep(Edit& step) {
    const TextPos end = LogText::endOfInsert(step.from, step.other);
    step.other = text_.replace(step.from, step.to, std::move(step.other));
    step.to = end;
    step.merges = false;
    caret_ = anchor_ = end;
    preferredX_ = -1;
    edited();
    unsavedEdits_ = true;
    emit userEdited();
}

void LogBox::undo() {
    if (readOnly_ || undo_.empty()) return;
    Edit step = std::move(undo_.back());
    undo_.pop_back();
    applyStep(step);
    const bool clears = step.clears;
    redo_.push_back(std::move(step));
    if (clears) emit clearUndone(true);
}

void LogBox::redo() {
    if (readOnly_ || redo_.empty()) return;
    Edit step = std::move(redo_.back());
    redo_.pop_back();
    applyStep(step);
    const bool clears = step.clears;
    undo_.push_back(std::move(step));
    if (clears) emit clearUndone(false);
}

void LogBox::typeText(QString typed, EditKind kind) {
    if (readOnly_ || typed.isEmpty()) return;
    const TextPos from = selectionStart(), to = selectionEnd();
    if (typingLimit_ > 0) {
        const auto selected = static_cast<qsizetype>(text_.characterCount(from, to));
        const qsizetype room = typingLimit_ - characterCount() + selected;
        if (room <= 0) return;
        cutTo(typed, room);
        if (typed.isEmpty()) return;
    }
    const QByteArray utf8 = typed.toUtf8();
    edit(from, to, LogText(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size()))), kind);
}

void LogBox::deleteBackward(bool word) {
    if (readOnly_) return;
    if (hasSelection()) {
        edit(selectionStart(), selectionEnd(), LogText(), EditKind::Other);
        return;
    }
    const TextPos from = previousCursorPos(caret_, word);
    if (from != caret_) edit(from, caret_, LogText(), EditKind::Deleting);
}

void LogBox::deleteForward(bool word) {
    if (readOnly_) return;
    if (hasSelection()) {
        edit(selectionStart(), selectionEnd(), LogText(), EditKind::Other);
        return;
    }
    const TextPos to = nextCursorPos(caret_, word);
    if (to != caret_) edit(caret_, to, LogText(), EditKind::Deleting);
}

TextPos LogBox::nextCursorPos(TextPos p, bool word) {
    const std::string_view line = text_.line(p.line);
    if (p.byte >= line.size()) return p.line + 1 < text_.lineCount() ? TextPos{p.line + 1, 0} : p;
    const std::size_t piece = pieceOf(p);
    const std::size_t start = pieceStart(line, piece);
    const std::string_view bytes = pieceBytes(p.line, piece);
    const int at = layout(p.line, piece)->nextCursorPosition(units(bytes, p.byte - start),
                                                            word ? QTextLayout::SkipWords : QTextLayout::SkipCharacters);
    const std::size_t byte = start + byteOffsetOfUtf16(bytes, static_cast<std::size_t>(at));
    return {p.line, byte > p.byte ? byte : start + bytes.size()};
}

TextPos LogBox::previousCursorPos(TextPos p, bool word) {
    if (p.byte == 0) return p.line > 0 ? TextPos{p.line - 1, text_.line(p.line - 1).size()} : p;
    const std::string_view line = text_.line(p.line);
    std::size_t piece = pieceOf(p);
    if (piece > 0 && p.byte == pieceStart(line, piece)) --piece;
    const std::size_t start = pieceStart(line, piece);
    const std::string_view bytes = pieceBytes(p.line, piece);
    const int at = layout(p.line, piece)->previousCursorPosition(
        units(bytes, p.byte - start), word ? QTextLayout::SkipWords : QTextLayout::SkipCharacters);
    return {p.line, start + byteOffsetOfUtf16(bytes, static_cast<std::size_t>(at))};
}

QString LogBox::clipText(TextPos from, TextPos to, bool* cut) const {
    // Look at no more than kLargestTransferBytes bytes of the selection.
    TextPos stop = to;
    std::size_t bytes = 0;
    bool shortened = false;
    for (std::size_t l = from.line; l <= to.line; ++l) {
        const std::string_view line = text_.line(l);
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
    QString text = decode(text_.toString(from, stop, "\n"));
    *cut = shortened || text.size() > kLargestTransfer;
    cutTo(text, kLargestTransfer);
    return text;
}

QString LogBox::selectedText() const {
    bool cut = false;
    return clipText(selectionStart(), selectionEnd(), &cut);
}

void LogBox::selectAll() {
    anchor_ = {};
    caret_ = text_.end();
    preferredX_ = -1;
    viewport()->update();
    updatePrimarySelection();
}

void LogBox::setCaret(TextPos caret, bool keepAnchor) {
    caret_ = std::min(caret, text_.end());
    caret_.byte = std::min(caret_.byte, text_.line(caret_.line).size());
    caretMoved(keepAnchor);
}

void LogBox::copy() {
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
    const qsizetype length = text.size();
    cutTo(text, kLargestTransfer);
    typeText(std::move(text), EditKind::Other);
    if (length > kLargestTransfer)
        emit messageForUser(tr("要粘贴的内容有 %1 个字符，太长了：日志框一次最多粘贴 %2 个字符，"
                                           "只粘贴了前 %2 个字符。")
                                .arg(length)
                                .arg(kLargestTransfer));
}

void LogBox::updatePrimarySelection() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!hasSelection() || !clipboard->supportsSelection()) return;
    bool cut = false;
    clipboard->setText(clipText(selectionStart(), selectionEnd(), &cut), QClipboard::Selection);
}

// ---- caret moves

void LogBox::caretMoved(bool keepAnchor, bool keepPreferredX) {
    if (!keepAnchor) anchor_ = caret_;
    if (!keepPreferredX) preferredX_ = -1;
    ensureCaretVisible();
    restartBlink();
    viewport()->update();
}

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
        if (preferredX_ < 0) preferredX_ = caretX(p);
        const bool down = move == static_cast<int>(Move::Down) || move == static_cast<int>(Move::PageDown);
        const int count = move == static_cast<int>(Move::Down) || move == static_cast<int>(Move::Up) ? 1 : visibleRows();
        Row r = rowOf(p);
        for (int i = 0; i < count; ++i) {
            const Row next = down ? nextRow(r) : previousRow(r);
            if (next == r) return down ? text_.end() : TextPos{};
            r = next;
        }
        if (count > 1) scrollByRows(down ? count : -count);
        return posInRow(r, preferredX_);
    }
    }
    return p;
}

// ---- events

namespace {

struct KeyMove {
    QKeySequence::StandardKey key;
    int move;
    bool select;
};

}  // namespace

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

void LogBox::keyPressEvent(QKeyEvent* event) {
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
        const bool vertical = m.move == int(Move::Down) || m.move == int(Move::Up) || m.move == int(Move::PageDown) ||
                              m.move == int(Move::PageUp);
        caret_ = moved(caret_, m.move);
        caretMoved(m.select, vertical);
        return;
    }
    const QString text = event->text();
    if (!text.isEmpty() && (text.at(0).isPrint() || text.at(0) == QLatin1Char('\t')) &&
        !(event->modifiers() & Qt::ControlModifier)) {
        return typeText(text);
    }
    event->ignore();
    QAbstractScrollArea::keyPressEvent(event);
}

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
        const int at = units(bytes, caret_.byte - start);
        const int from = std::clamp(at + event->replacementStart(), 0, static_cast<int>(utf16Length(bytes)));
        const int to = std::clamp(from + event->replacementLength(), from, static_cast<int>(utf16Length(bytes)));
        anchor_ = {caret_.line, start + byteOffsetOfUtf16(bytes, static_cast<std::size_t>(from))};
        caret_ = {caret_.line, start + byteOffsetOfUtf16(bytes, static_cast<std::size_t>(to))};
        if (event->commitString().isEmpty() && hasSelection())
            edit(selectionStart(), selectionEnd(), LogText(), EditKind::Other);
    }
    if (!event->commitString().isEmpty()) typeText(event->commitString());
    preedit_ = event->preeditString();
    preeditCursor_ = static_cast<int>(preedit_.size());
    for (const QInputMethodEvent::Attribute& a : event->attributes())
        if (a.type == QInputMethodEvent::Cursor) preeditCursor_ = a.length > 0 ? a.start : -1;
    ensureCaretVisible();
    restartBlink();
    viewport()->update();
    event->accept();
}

QVariant LogBox::inputMethodQuery(Qt::InputMethodQuery query) const {
    auto* self = const_cast<LogBox*>(this);  // layouts are built on demand
    const std::size_t piece = pieceOf(caret_);
    const std::string_view bytes = pieceBytes(caret_.line, piece);
    const std::size_t start = pieceStart(text_.line(caret_.line), piece);
    switch (query) {
    case Qt::ImEnabled: return !readOnly_;
    case Qt::ImCursorRectangle:
    case Qt::ImAnchorRectangle: return QRectF(self->caretRect().translated(viewport()->pos()));
    case Qt::ImFont: return font();
    case Qt::ImCursorPosition: return units(bytes, caret_.byte - start);
    case Qt::ImAnchorPosition:
        if (anchor_.line == caret_.line && anchor_.byte >= start && anchor_.byte <= start + bytes.size())
            return units(bytes, anchor_.byte - start);
        return units(bytes, caret_.byte - start);
    case Qt::ImSurroundingText: return decode(bytes);
    case Qt::ImCurrentSelection: return hasSelection() ? selectedText() : QString();
    case Qt::ImHints: return static_cast<int>(Qt::ImhMultiLine);
    default: return QAbstractScrollArea::inputMethodQuery(query);
    }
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
    viewport()->update();
}

void LogBox::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    blink_.stop();
    caretOn_ = false;
    viewport()->update();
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
        viewport()->update(caretRect().adjusted(-1, 0, 1, 0));
    } else if (event->timerId() == refresh_.timerId()) {
        if (repaintDue_) {
            viewport()->update();
            repaintDue_ = false;
        } else {
            refresh_.stop();
        }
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

void LogBox::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const QRectF clip(event->rect());
    const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
    painter.setPen(palette().color(group, QPalette::Text));
    QTextCharFormat selected;
    selected.setBackground(palette().brush(group, QPalette::Highlight));
    selected.setForeground(palette().brush(group, QPalette::HighlightedText));
    const TextPos selFrom = selectionStart(), selTo = selectionEnd();
    const std::size_t caretPiece = pieceOf(caret_);
    const qreal bottom = viewport()->height();

    qreal y = topY();
    for (std::size_t line = top_.line; line < text_.lineCount() && y < bottom; ++line) {
        const std::size_t pieces = pieceCount(text_.line(line));
        for (std::size_t piece = line == top_.line ? top_.piece : 0; piece < pieces && y < bottom; ++piece) {
            const int firstRow = line == top_.line && piece == top_.piece ? top_.row : 0;
            const std::string_view lineBytes = text_.line(line);
            const std::string_view bytes = pieceBytes(line, piece);
            const std::size_t start = pieceStart(lineBytes, piece);
            const bool caretHere = caret_.line == line && caretPiece == piece;
            const int caretAt = caretHere ? units(bytes, caret_.byte - start) : 0;

            std::unique_ptr<QTextLayout> withPreedit;
            QTextLayout* l = nullptr;
            if (caretHere && !preedit_.isEmpty()) {
                withPreedit = std::make_unique<QTextLayout>(decode(bytes), font(), viewport());
                withPreedit->setPreeditArea(caretAt, preedit_);
                QTextLayout::FormatRange underline;
                underline.start = caretAt;
                underline.length = static_cast<int>(preedit_.size());
                underline.format.setFontUnderline(true);
                withPreedit->setFormats({underline});
                layOut(*withPreedit);
                l = withPreedit.get();
            } else {
                l = layout(line, piece);
            }
            const QPointF origin(margin(), y - firstRow * rowHeight_);

            QList<QTextLayout::FormatRange> selections;
            if (selFrom.line <= line && line <= selTo.line) {
                const std::size_t a = std::max(selFrom.line == line ? selFrom.byte : 0, start);
                const std::size_t b = std::min(selTo.line == line ? selTo.byte : lineBytes.size(), start + bytes.size());
                if (a < b) {
                    QTextLayout::FormatRange r;
                    r.start = units(bytes, a - start);
                    r.length = units(bytes, b - start) - r.start;
                    r.format = selected;
                    selections.append(r);
                }
            }
            l->draw(&painter, origin, selections, clip);
            if (piece + 1 == pieces && selFrom.line <= line && line < selTo.line) {
                // The selected line break: a space's width after the line's last row.
                const QTextLine lastRow = l->lineAt(l->lineCount() - 1);
                painter.fillRect(QRectF(origin.x() + lastRow.naturalTextWidth(), origin.y() + lastRow.y(),
                                        QFontMetricsF(font()).horizontalAdvance(QLatin1Char(' ')), rowHeight_),
                                 selected.background());
            }
            if (caretHere && caretOn_ && preeditCursor_ >= 0)
                l->drawCursor(&painter, origin, caretAt + (preedit_.isEmpty() ? 0 : preeditCursor_), 1);
            y = origin.y() + l->lineCount() * rowHeight_;
        }
    }
}

}  // namespace clocktest
