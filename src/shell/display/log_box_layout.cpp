// SPDX-License-Identifier: GPL-3.0-or-later
// The log box's text on screen: lines cut into pieces, pieces laid out in rows (only
// those looked at), scrolling by rows, and painting the rows in view with the selection,
// the caret and an input method's unfinished text.
#include "shell/display/log_box.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QPaintEvent>
#include <QSignalBlocker>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "shell/display/log_box_parts.h"
#include "shell/display/look.h"

namespace clocktest {

using logbox::decode;
using logbox::isContinuation;
using logbox::units;

namespace {

// The text's distance from the frame, as a text document's margin has it (px).
constexpr int kMargin = 4;
// A line is laid out in pieces of this many bytes (about 2 000 characters of a log, 700
// of Chinese text): laying out one piece costs well under a millisecond, so neither
// painting nor a key in a line of megabytes ever lays out more than a few pieces.
constexpr std::size_t kPieceBytes = 2048;
// Layouts kept for lines recently shown (a box shows about 14 lines).
constexpr std::size_t kMostLayouts = 256;
// Characters beyond ASCII whose glyphs are kept: a page of Chinese text shows a few
// hundred; finding one again costs a one-character layout.
constexpr std::size_t kMostGlyphs = 4096;

// A length in Qt's layout unit, 1/64 px, as its QFixed takes a real: cut toward zero.
std::int32_t fixed64(qreal v) { return static_cast<std::int32_t>(v * 64); }

// The code point starting at bytes[i], and where the next one starts.
char32_t decodeAt(std::string_view bytes, std::size_t& i) {
    const auto b = static_cast<unsigned char>(bytes[i++]);
    if (b < 0x80) return b;
    const int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    char32_t cp = b & (0x3F >> extra);
    for (int k = 0; k < extra && i < bytes.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(bytes[i++]) & 0x3F);
    return cp;
}

// Characters that need neither joining nor combining: Latin up to the combining marks,
// Han and the CJK punctuation, full-width forms. A run of them is as wide as the sum of
// its characters, and lays out the same without shaping. Control characters other than
// the tab are not: laid out with shaping each shows as a box, without it as nothing, and a
// pasted one would hide in its line.
bool standsAlone(char32_t cp) {
    if (cp < 0x20 ? cp != '\t' : (cp >= 0x7F && cp < 0xA0)) return false;
    return cp < 0x300 || (cp >= 0x3000 && cp < 0xA000) || (cp >= 0xFF00 && cp < 0xFFF0);
}

bool allStandAlone(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();)
        if (!standsAlone(decodeAt(bytes, i))) return false;
    return true;
}

std::uint64_t layoutKey(std::size_t line, std::size_t piece) { return (static_cast<std::uint64_t>(line) << 20) | piece; }

}  // namespace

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
    // The engine a layout of the viewport's text draws with: the font as resolved for the
    // viewport, its first engine (the one tried before any fallback). With kerning or
    // added spacing a row is not the sum of its characters: no glyph runs then (the Song
    // faces have no kerning table).
    rawFont_ = QRawFont::fromFont(QFont(unshapedFont_, viewport()));
    if ((unshapedFont_.kerning() && !rawFont_.fontTable("kern").isEmpty()) || unshapedFont_.letterSpacing() != 0 ||
        unshapedFont_.wordSpacing() != 0)
        rawFont_ = QRawFont();
    plainAscent_ = fixed64(rawFont_.ascent());
    asciiGlyphs_.fill(PlainGlyph{});
    glyphs_.clear();
    rowHeight_ = std::max<qreal>(1, metrics.lineSpacing());
    for (int c = 0; c < 128; ++c) asciiAdvance_[c] = metrics.horizontalAdvance(QChar(c));
    advances_.clear();
    forgetLayouts();
    updateScrollRange();
    repaintAll();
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
    findMaxTop();
    barDue_ = true;
    if (top_ > maxTop_) scrollTo(maxTop_);
    syncBar();
}

void LogBox::findMaxTop() {
    // The highest top row: the one that shows the last row at the bottom.
    Row top = lastRow();
    for (int i = 1; i < visibleRows(); ++i) {
        const Row previous = previousRow(top);
        if (previous == top) break;
        top = previous;
    }
    maxTop_ = top;
}

void LogBox::scrollTo(Row top) {
    top_ = std::min(top, maxTop_);
    barDue_ = true;
    syncBar();
    repaintAll();
}

void LogBox::syncBar() {
    if (!barDue_) return;
    barDue_ = false;
    // The scroll area answers each range change with a queued relayout of its bars,
    // which at the line rate cost more than the line; the bar is always shown, so
    // nothing needs it. The box sets its own top row, so the value needs no signal.
    const QSignalBlocker quiet(bar_);
    bar_->setPageStep(visibleRows());
    bar_->setRange(0, static_cast<int>(maxTop_.line));
    bar_->setValue(static_cast<int>(top_.line));
}

void LogBox::scrollContentsBy(int, int) {
    // The user moved the bar: its value is a line, shown from its first row; at the end,
    // the last row goes to the bottom.
    // A bar that has not yet taken the lines come since the last paint ends short of the
    // text's end: at its own end it still means the end.
    const auto line = static_cast<std::size_t>(bar_->value());
    top_ = line >= maxTop_.line || bar_->value() >= bar_->maximum() ? maxTop_ : Row{line, 0, 0};
    repaintAll();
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

// ---- rows drawn without a layout
//
// A piece of one row in characters that need no shaping is drawn as one glyph run: at a
// refresh at the line's full rate, laying out each new line cost more than the rest of
// its drawing. Each character's glyph and advance come from Qt's own layout of it alone,
// once; a row's glyphs then sit where QTextLine::draw puts them, so the pixels are the
// same: x from the row's origin (cut to 1/64 px) plus the advances before it, summed in
// 1/64 px; the baseline the origin's y (cut alike) plus the engine's ascent.

LogBox::PlainGlyph LogBox::probeGlyph(char32_t cp) const {
    PlainGlyph glyph;
    glyph.kind = PlainGlyph::Kind::NeedsLayout;
    if (!rawFont_.isValid() || !standsAlone(cp) || cp < 0x20) return glyph;
    // Controls and format characters (a soft hyphen) show or not by where the line breaks.
    const QChar::Category category = QChar::category(cp);
    if (category == QChar::Other_Control || category == QChar::Other_Format) return glyph;
    QTextLayout probe(QString(QChar(static_cast<char16_t>(cp))), unshapedFont_, viewport());
    probe.beginLayout();
    QTextLine line = probe.createLine();
    line.setLineWidth(1e5);
    probe.endLayout();
    const QList<QGlyphRun> runs = probe.glyphRuns();
    // One glyph from the primary engine (not a fallback font's), on the baseline a plain
    // row uses: a line whose characters all pass draws from that engine alone.
    if (runs.size() != 1 || runs.front().glyphIndexes().size() != 1 || runs.front().rawFont() != rawFont_ ||
        fixed64(line.ascent()) != plainAscent_ || runs.front().positions().front() != QPointF(0, line.ascent()))
        return glyph;
    glyph.kind = PlainGlyph::Kind::Plain;
    glyph.index = runs.front().glyphIndexes().front();
    glyph.advance = static_cast<std::int32_t>(std::lround(line.horizontalAdvance() * 64));
    return glyph;
}

LogBox::PlainGlyph LogBox::plainGlyph(char32_t cp) {
    if (cp < asciiGlyphs_.size()) {
        PlainGlyph& glyph = asciiGlyphs_[cp];
        if (glyph.kind == PlainGlyph::Kind::Unknown) glyph = probeGlyph(cp);
        return glyph;
    }
    if (const auto it = glyphs_.find(cp); it != glyphs_.end()) return it->second;
    if (glyphs_.size() >= kMostGlyphs) glyphs_.clear();
    return glyphs_.emplace(cp, probeGlyph(cp)).first->second;
}

bool LogBox::drawPlainRow(QPainter& painter, std::string_view bytes, QPointF origin) {
    runGlyphs_.clear();
    runPositions_.clear();
    std::int64_t x = fixed64(origin.x());
    const qreal baseline = (fixed64(origin.y()) + plainAscent_) / 64.0;
    for (std::size_t i = 0; i < bytes.size();) {
        const PlainGlyph glyph = plainGlyph(decodeAt(bytes, i));
        if (glyph.kind != PlainGlyph::Kind::Plain) return false;
        runGlyphs_.push_back(glyph.index);
        runPositions_.emplace_back(static_cast<qreal>(x) / 64, baseline);
        x += glyph.advance;
    }
    if (runGlyphs_.empty()) return true;
    QGlyphRun run;
    run.setRawFont(rawFont_);
    run.setRawData(runGlyphs_.data(), runPositions_.data(), static_cast<int>(runGlyphs_.size()));
    painter.drawGlyphRun(QPointF(0, 0), run);
    return true;
}

// ---- painting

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
    // A paint of the whole box draws the newest rows; a part of it draws from the rows the
    // rest of the screen shows (see showNewRows).
    if (event->rect().contains(viewport()->rect())) {
        shown_ = top_;
        shownStale_ = false;
    }
    const Row top = shown_.line < text_.lineCount() ? shown_ : top_;

    qreal y = top == Row{} ? margin() : 0;  // as topY(), for the rows drawn
    for (std::size_t line = top.line; line < text_.lineCount() && y < bottom; ++line) {
        const std::size_t pieces = pieceCount(text_.line(line));
        for (std::size_t piece = line == top.line ? top.piece : 0; piece < pieces && y < bottom; ++piece) {
            const int firstRow = line == top.line && piece == top.piece ? top.row : 0;
            const std::string_view lineBytes = text_.line(line);
            const std::string_view bytes = pieceBytes(line, piece);
            const std::size_t start = pieceStart(lineBytes, piece);
            const bool caretHere = caret_.line == line && caretPiece == piece;
            const int caretAt = caretHere ? units(bytes, caret_.byte - start) : 0;

            const bool preeditHere = caretHere && !preedit_.isEmpty();
            const bool selectionHere = hasSelection() && selFrom.line <= line && line <= selTo.line;
            if (!preeditHere) {
                const int count = rows(line, piece);
                const qreal pieceTop = y - firstRow * rowHeight_, pieceBottom = pieceTop + count * rowHeight_;
                // Rows the paint leaves alone (a pixel's slack: a selection's ground is
                // filled from the pixel its row's top falls in).
                if (pieceBottom < clip.top() - 1 || pieceTop > clip.bottom() + 1) {
                    y = pieceBottom;
                    continue;
                }
                if (count == 1 && !selectionHere && !(caretHere && caretOn_) &&
                    drawPlainRow(painter, bytes, QPointF(margin(), pieceTop))) {
                    y = pieceBottom;
                    continue;
                }
            }

            std::unique_ptr<QTextLayout> withPreedit;
            QTextLayout* l = nullptr;
            if (preeditHere) {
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
            if (selectionHere) {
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
