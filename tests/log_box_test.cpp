// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QScreen>
#include <QWindow>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTextLayout>
#include <QWheelEvent>
#include <cmath>
#include <functional>
#include <vector>

#include "shell/display/log_box.h"
#include "shell/display/look.h"
#include "support/app_rig.h"

using namespace clocktest;
using namespace clocktest::testing;

namespace {

const QString kReading = QStringLiteral(" 10:4:33...+0.5 S !!!\r\n");

// A log box the size and font of the window's, shown so that it lays out.
struct BoxRig {
    LogBox box;
    QStringList messages;
    BoxRig() {
        box.setFont(songFont(12));
        box.resize(160, 192);
        box.show();
        box.setFocus();
        QObject::connect(&box, &LogBox::messageForUser, &box, [this](const QString& m) { messages << m; });
    }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
        QKeyEvent press(QEvent::KeyPress, k, mods, text);
        QApplication::sendEvent(&box, &press);
    }
    void type(const QString& text) {
        for (const QChar c : text) key(Qt::Key_unknown, Qt::NoModifier, QString(c));
    }
    void mouse(QEvent::Type type, QPoint at, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, at, box.viewport()->mapToGlobal(at), Qt::LeftButton, held, mods);
        QApplication::sendEvent(box.viewport(), &e);
    }
    // Lets the window paint what changed: the bar takes the lines that came as it does.
    void painted() {
        for (int i = 0; i < 200 && box.drawingDue(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ASSERT_FALSE(box.drawingDue());
    }
    // The middle of character `column` of visible row `row` (all rows one line here).
    QPoint at(int row, int column) const {
        const QFontMetricsF m(box.font());
        return QPoint(static_cast<int>(4 + m.horizontalAdvance(QLatin1Char('0')) * (column + 0.5)),
                      static_cast<int>(4 + m.lineSpacing() * (row + 0.5)));
    }
};

}  // namespace

// Keys on a two-line log: each case starts from "ab\r\ncd" with the caret at the end.
TEST(LogBoxKeys, EditAndMoveAsInAnEditor) {
    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers mods = Qt::NoModifier;
        QString text = {};
    };
    struct Case {
        const char* name;
        std::vector<Key> keys;
        QString result;
    };
    const auto ch = [](QChar c) { return Key{Qt::Key_unknown, Qt::NoModifier, QString(c)}; };
    const std::vector<Case> cases{
        {"typing at the end", {ch('x'), ch(QChar(0x6279))}, "ab\r\ncdx批"},
        {"backspace joins lines", {{Qt::Key_Home}, {Qt::Key_Backspace}}, "abcd"},
        {"delete at a line end joins lines", {{Qt::Key_Up}, {Qt::Key_End}, {Qt::Key_Delete}}, "abcd"},
        {"enter splits a line", {{Qt::Key_Left}, {Qt::Key_Return, Qt::NoModifier, "\r"}}, "ab\r\nc\r\nd"},
        {"start of the text", {{Qt::Key_Home, Qt::ControlModifier}, ch('>')}, ">ab\r\ncd"},
        {"shift selects, typing replaces",
         {{Qt::Key_Left, Qt::ShiftModifier}, {Qt::Key_Left, Qt::ShiftModifier}, {Qt::Key_Left, Qt::ShiftModifier}, ch('#')},
         "ab#"},
        {"select all and one key", {{Qt::Key_A, Qt::ControlModifier}, ch('z')}, "z"},
        {"a tab is text", {{Qt::Key_Tab, Qt::NoModifier, "\t"}}, "ab\r\ncd\t"},
        {"word deleted backwards", {{Qt::Key_Backspace, Qt::ControlModifier}}, "ab\r\n"},
    };
    for (const Case& c : cases) {
        BoxRig rig;
        rig.box.setText(QStringLiteral("ab\r\ncd"));
        rig.box.setCaret(rig.box.logText().end());
        for (const Key& k : c.keys) rig.key(k.key, k.mods, k.text);
        EXPECT_EQ(rig.box.text(), c.result) << c.name;
    }
}

TEST(LogBoxMouse, DragShiftClickAndDoubleClickSelect) {
    BoxRig rig;
    rig.box.setText(QStringLiteral("0123456789\r\nabcdefghij\r\nklm nop"));
    rig.mouse(QEvent::MouseButtonPress, rig.at(0, 2));
    rig.mouse(QEvent::MouseMove, rig.at(1, 4));
    rig.mouse(QEvent::MouseButtonRelease, rig.at(1, 4));
    EXPECT_EQ(rig.box.selectedText(), QStringLiteral("23456789\nabcd"));

    rig.mouse(QEvent::MouseButtonPress, rig.at(2, 5), Qt::ShiftModifier);
    EXPECT_EQ(rig.box.selectedText(), QStringLiteral("23456789\nabcdefghij\nklm n"));

    QMouseEvent twice(QEvent::MouseButtonDblClick, rig.at(2, 5), rig.box.viewport()->mapToGlobal(rig.at(2, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(rig.box.viewport(), &twice);
    EXPECT_EQ(rig.box.selectedText(), QStringLiteral("nop"));
}

TEST(LogBoxClipboard, CopyCutAndPasteKeepLineBreaks) {
    BoxRig rig;
    rig.box.setText(QStringLiteral("one\r\ntwo\r\nthree"));
    rig.box.setCaret({0, 1});
    rig.box.setCaret({1, 2}, true);
    rig.key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("ne\ntw"));
    rig.key(Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(rig.box.text(), QStringLiteral("oo\r\nthree"));
    rig.box.setCaret(rig.box.logText().end());
    rig.key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(rig.box.text(), QStringLiteral("oo\r\nthreene\r\ntw"));
    // A paste from elsewhere with CR LF line ends.
    QGuiApplication::clipboard()->setText(QStringLiteral("x\r\ny"));
    rig.key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(rig.box.text(), QStringLiteral("oo\r\nthreene\r\ntwx\r\ny"));
    EXPECT_TRUE(rig.messages.isEmpty());
}

TEST(LogBoxInputMethod, PreeditShowsNothingInTheTextAndCommitTypes) {
    BoxRig rig;
    rig.box.setText(QStringLiteral("op "));
    rig.box.setCaret({0, 3});
    EXPECT_TRUE(rig.box.inputMethodQuery(Qt::ImEnabled).toBool());
    QInputMethodEvent composing(QStringLiteral("pici"), {});
    QApplication::sendEvent(&rig.box, &composing);
    EXPECT_EQ(rig.box.text(), QStringLiteral("op "));
    EXPECT_EQ(rig.box.inputMethodQuery(Qt::ImSurroundingText).toString(), QStringLiteral("op "));
    EXPECT_EQ(rig.box.inputMethodQuery(Qt::ImCursorPosition).toInt(), 3);
    EXPECT_TRUE(rig.box.inputMethodQuery(Qt::ImCursorRectangle).toRectF().isValid());
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("批次"));
    QApplication::sendEvent(&rig.box, &commit);
    EXPECT_EQ(rig.box.text(), QStringLiteral("op 批次"));
    // An input method that corrects the two characters before the caret.
    QInputMethodEvent correct;
    correct.setCommitString(QStringLiteral("批号"), -2, 2);
    QApplication::sendEvent(&rig.box, &correct);
    EXPECT_EQ(rig.box.text(), QStringLiteral("op 批号"));
    rig.key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(rig.box.text(), QStringLiteral("op 批次"));
}

// The operator's edits come back with Ctrl+Z and go again with Ctrl+Shift+Z; the program's
// lines, appended meanwhile, stay where they are and are never in the history.
TEST(LogBoxUndo, UndoesTheOperatorsEditsAndLeavesTheProgramsLines) {
    BoxRig rig;
    for (int i = 0; i < 3; ++i) rig.box.appendLine(kReading);
    EXPECT_FALSE(rig.box.canUndo());  // the program's lines are not edits
    const QString logged = rig.box.text();
    rig.box.setCaret({0, 0});
    rig.type(QStringLiteral("batch 7 "));
    rig.box.appendLine(kReading);
    rig.key(Qt::Key_End, Qt::ControlModifier);
    rig.key(Qt::Key_Up);
    rig.key(Qt::Key_Backspace);  // joins the last two readings
    rig.box.appendLine(kReading);
    const QString edited = rig.box.text();
    ASSERT_EQ(edited, QStringLiteral("batch 7 ") + kReading + kReading + kReading.chopped(2) + kReading + kReading);

    rig.key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(rig.box.text(), QStringLiteral("batch 7 ") + logged + kReading + kReading);
    rig.key(Qt::Key_Z, Qt::ControlModifier);  // the typing, as one step
    EXPECT_EQ(rig.box.text(), logged + kReading + kReading);
    EXPECT_FALSE(rig.box.canUndo());
    rig.key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    rig.key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(rig.box.text(), edited);

    // Ctrl+A and one key: the whole log comes back, with the line logged since after it.
    rig.key(Qt::Key_A, Qt::ControlModifier);
    rig.key(Qt::Key_Delete);
    rig.box.appendLine(kReading);
    EXPECT_EQ(rig.box.text(), kReading);
    rig.key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(rig.box.text(), edited + kReading);
}

TEST(LogBoxUndo, KeepsTheLastHundredSteps) {
    BoxRig rig;
    for (int i = 0; i < 120; ++i) {
        rig.type(QStringLiteral("x"));
        rig.key(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));  // ends the step
    }
    int undone = 0;
    while (rig.box.canUndo()) {
        rig.box.undo();
        ++undone;
    }
    EXPECT_EQ(undone, static_cast<int>(LogBox::kUndoSteps));
    EXPECT_EQ(rig.box.lineCount(), 71);  // the 140 older steps stay done: 70 lines of them
}

// 清屏 can be taken back: the cleared log returns whole, followed by what was logged since.
TEST(LogBoxUndo, ClearIsUndoneWithTheLinesLoggedSince) {
    AppRig rig;
    rig.app->windowCreated();
    for (int i = 0; i < 500; ++i) rig.frame(2, 1, 100);
    const QString before = rig.log(2);
    rig.ch(2).clearButton->click();
    EXPECT_EQ(rig.log(2), " ");
    rig.frame(2, 1, 100);
    LogBox& box = rig.logBox(2);
    box.setFocus();
    QKeyEvent undo(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier);
    QApplication::sendEvent(&box, &undo);
    EXPECT_EQ(rig.log(2), before + kReading);
    box.redo();
    EXPECT_EQ(rig.log(2), QStringLiteral(" ") + kReading);
    // The saved bytes follow what the box shows.
    rig.frame(2, 1, 100);
    EXPECT_EQ(rig.log(2), QStringLiteral(" ") + kReading + kReading);
}

// A paste, copy or cut the box cannot take cheaply is cut (or refused) with a message
// through the program's message box.
TEST(LogBoxLargeText, PasteAndCopyAreCutAndCutIsRefusedWithAMessage) {
    AppRig rig;
    rig.app->windowCreated();
    LogBox& box = rig.logBox(3);
    box.setFocus();
    const qsizetype big = LogBox::kLargestTransfer + 1000;
    QString offered(big, QLatin1Char('p'));
    offered[LogBox::kLargestTransfer - 1] = QChar(0xD83D);  // a surrogate pair across the cut
    offered[LogBox::kLargestTransfer] = QChar(0xDE00);
    QGuiApplication::clipboard()->setText(offered);
    box.paste();
    EXPECT_EQ(box.characterCount(), LogBox::kLargestTransfer - 1);  // not half a character
    ASSERT_EQ(rig.messages.size(), 1);
    EXPECT_TRUE(rig.messages.last().contains(QString::number(big))) << rig.messages.last().toStdString();
    EXPECT_TRUE(rig.messages.last().contains(QStringLiteral("只粘贴了前")));

    rig.frame(3, 1, 100);
    box.appendLine(offered.left(2000) + QStringLiteral("\r\n"));
    box.selectAll();
    const QString before = box.text();
    box.cut();
    EXPECT_EQ(box.text(), before);
    ASSERT_EQ(rig.messages.size(), 2);
    EXPECT_TRUE(rig.messages.last().contains(QStringLiteral("日志没有改动")));
    box.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text().size(), LogBox::kLargestTransfer);
    ASSERT_EQ(rig.messages.size(), 3);
    EXPECT_TRUE(rig.messages.last().contains(QStringLiteral("只复制了前")));

    // Within the limit nothing is said.
    box.setCaret({0, 0});
    box.setCaret({0, 10}, true);
    box.copy();
    EXPECT_EQ(rig.messages.size(), 3);
}

// A line of megabytes is shown, edited and moved through in pieces: what is typed lands
// where the caret is, and the caret stays in view.
TEST(LogBoxLongLine, TypingAndMovingInAMegabyteLine) {
    BoxRig rig;
    QString line;
    for (int i = 0; i < 100000; ++i) line += QStringLiteral("word%1 ").arg(i % 10);  // 700 000 characters
    rig.box.appendLine(line + QStringLiteral("\r\n"));
    rig.box.appendLine(kReading);
    rig.box.setCaret({0, 350000});
    rig.type(QStringLiteral("MID"));
    rig.key(Qt::Key_End);
    rig.key(Qt::Key_Down);
    rig.key(Qt::Key_Down);
    rig.type(QStringLiteral("<"));
    const QRect caret = rig.box.inputMethodQuery(Qt::ImCursorRectangle).toRect();
    EXPECT_TRUE(rig.box.rect().contains(caret.center())) << caret.y();
    QString expected = line;
    expected.insert(350000, QStringLiteral("MID"));
    QString text = rig.box.text();
    EXPECT_GT(text.indexOf(QLatin1Char('<')), 350003);
    text.remove(QLatin1Char('<'));
    EXPECT_EQ(text, expected + QStringLiteral("\r\n") + kReading);
    rig.key(Qt::Key_End, Qt::ControlModifier);
    rig.type(QStringLiteral("!"));
    EXPECT_TRUE(rig.box.text().endsWith(kReading + QStringLiteral("!")));
    // The whole box paints with the long line in view.
    rig.box.verticalScrollBar()->setValue(0);
    EXPECT_FALSE(rig.box.grab().isNull());
}

// Each line looks as Qt's shaped layout of the box's font draws it: the program's lines and
namespace {

// A line laid out as the box wraps it: rows of `width` px, `rowHeight` px apart.
void layOutRows(QTextLayout& layout, qreal width, qreal rowHeight) {
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(wrap);
    layout.beginLayout();
    for (int row = 0;; ++row) {
        QTextLine l = layout.createLine();
        if (!l.isValid()) break;
        l.setLineWidth(width);
        l.setPosition(QPointF(0, row * rowHeight));
    }
    layout.endLayout();
}

}  // namespace

// Chinese text, laid out without shaping for speed, pixel for pixel; scripts that join or
// combine still shaped.
TEST(LogBoxLook, LinesDrawAsAShapedLayoutDoes) {
    const QString lines[] = {
        QStringLiteral("2026-12-14 02:50:00.123 +0.5 S/D PASS"),
        QStringLiteral(" 10:4:33...-12.3 S !!! 通道1 合格"),
        QStringLiteral("AVAV To Wa fi ffi ±0.5 ½ éñ"),
        QString::fromUtf8("\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645"),  // Arabic
        QString::fromUtf8("\u0928\u092e\u0938\u094d\u0924\u0947"),                         // Devanagari
    };
    for (const QString& line : lines) {
        SCOPED_TRACE(line.toStdString());
        BoxRig rig;
        rig.box.clearFocus();  // no caret
        rig.box.appendLine(line + QStringLiteral("\r\n"));
        QWidget* view = rig.box.viewport();
        const QImage shown = view->grab().toImage().convertToFormat(QImage::Format_RGB32);

        QImage expected(shown.size(), QImage::Format_RGB32);
        expected.setDevicePixelRatio(shown.devicePixelRatio());
        expected.fill(view->palette().color(QPalette::Inactive, QPalette::Base));
        QPainter painter(&expected);
        painter.setPen(view->palette().color(QPalette::Inactive, QPalette::Text));
        QTextLayout layout(line, rig.box.font(), view);
        layOutRows(layout, view->width() - 8, QFontMetricsF(rig.box.font()).lineSpacing());
        layout.draw(&painter, QPointF(4, 4));  // the box's 4 px margin
        painter.end();
        EXPECT_EQ(shown, expected);
    }
}

namespace {

// The box's viewport drawn into a picture of `ratio` device pixels a pixel, only `region`
// painted when given (a partial repaint), the rest left black.
QImage drawnBox(QWidget* view, qreal ratio, const QRegion& region = {}) {
    QImage image((QSizeF(view->size()) * ratio).toSize(), QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::black);
    // The region's corner lands at the target offset.
    view->render(&image, region.boundingRect().topLeft(), region);
    return image;
}

// The same rows as Qt's layout of each line draws them, in the box's font: lines wrap at
// the box's width less its margins, one row a line spacing below the other, the
// selection, caret and an input method's unfinished text (underlined) drawn by the layout.
QImage drawnByLayouts(const LogBox& box, qreal margin, qreal ratio, const QString& preedit,
                      const QRegion& region = {}) {
    QWidget* view = box.viewport();
    QImage image((QSizeF(view->size()) * ratio).toSize(), QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::black);
    QPainter painter(&image);
    if (!region.isEmpty()) painter.setClipRegion(region);
    const QPalette::ColorGroup group = box.hasFocus() ? QPalette::Active : QPalette::Inactive;
    painter.fillRect(view->rect(), view->palette().color(group, QPalette::Base));
    painter.setPen(view->palette().color(group, QPalette::Text));
    const qreal rowHeight = QFontMetricsF(box.font()).lineSpacing();
    const TextPos from = std::min(box.caret(), box.anchor()), to = std::max(box.caret(), box.anchor());
    qreal y = margin;
    for (std::size_t i = 0; i < box.logText().lineCount(); ++i) {
        const std::string_view bytes = box.logText().line(i);
        const QString text = fromUtf8(bytes);
        QTextLayout layout(text, box.font(), view);
        if (!preedit.isEmpty() && box.caret().line == i) {
            QTextLayout::FormatRange underline;
            underline.start = fromUtf8(bytes.substr(0, box.caret().byte)).size();
            underline.length = preedit.size();
            underline.format.setFontUnderline(true);
            layout.setPreeditArea(underline.start, preedit);
            layout.setFormats({underline});
        }
        layOutRows(layout, view->width() - 2 * margin, rowHeight);
        QList<QTextLayout::FormatRange> selections;
        if (from != to && from.line <= i && i <= to.line) {  // the cases select within a line
            QTextLayout::FormatRange r;
            r.start = fromUtf8(bytes.substr(0, from.byte)).size();
            r.length = fromUtf8(bytes.substr(0, to.byte)).size() - r.start;
            r.format.setBackground(view->palette().brush(group, QPalette::Highlight));
            r.format.setForeground(view->palette().brush(group, QPalette::HighlightedText));
            selections.append(r);
        }
        layout.draw(&painter, QPointF(margin, y), selections);
        if (box.hasFocus() && box.caret().line == i)
            layout.drawCursor(&painter, QPointF(margin, y), fromUtf8(bytes.substr(0, box.caret().byte)).size(), 1);
        y += layout.lineCount() * rowHeight;
    }
    painter.end();
    return image;
}

}  // namespace

// Rows that need no layout are drawn as glyph runs, and must look exactly as Qt's layout
// draws them: at the line's full rate five boxes lay out 384 new lines a second, which was
// a tenth of the program's CPU. A caret, a selection, a tab, a wrapped line or text that
// needs shaping still goes through a layout, and must look the same around plain rows.
TEST(LogBoxLook, PlainRowsDrawAsTheirLayoutsDo) {
    const QString pass = QStringLiteral(" 9:5:7...+12 PPM !!!");
    const QString fail = QString::fromUtf8(" 14:30:2..-150 PPM \u00d7");
    const QString chinese = QString::fromUtf8("\u901a\u9053\u0031 \u5408\u683c\uff1a\u00b1 0.5");
    const QString mixed = QString::fromUtf8("\u6e29\u5ea6 23.5\u00b0C \u00e9\u00df!");
    const QString longer = QString::fromUtf8("\u6279\u6b21 7 \u901a\u9053\u0031 \u5408\u683c\uff1a\u00b1 0.5 \u6e29\u5ea6");
    const qreal wide = QFontMetricsF(songFont(12)).horizontalAdvance(fail + fail);
    struct Case {
        const char* name;
        QStringList lines;
        bool plain;          // drawn without keeping a single layout
        qreal room = 0;      // the width of a row (px), when not the window's
        double scale = 1;
        std::function<void(LogBox&)> then = {};
        QString preedit = {};  // an input method's, at the caret
    };
    const std::vector<Case> cases{
        {"program lines", {pass, fail, QStringLiteral(" 10:0:0...-0.5 PPM !!!"), fail}, true},
        {"Chinese typed", {chinese, pass}, true},
        {"mixed", {mixed, fail, chinese}, true},
        {"empty lines", {QString(), pass, QString(), QString()}, true},
        {"Chinese that wraps", {pass, longer, chinese}, false},
        // The Song face has no ƒ: its glyph comes from a fallback font.
        {"a letter from another font", {pass, QString::fromUtf8("\u0192(x) 9:5:7"), fail}, false},
        {"a line with a tab", {pass, QStringLiteral("a\tb 9:5:7"), fail}, false},
        // Typed or pasted hostile text: a right-to-left override reorders what follows it,
        // a control character draws as the layout has it.
        {"a right-to-left override", {pass, QString::fromUtf8("=SUM(A1) \u202Eabc 9:5:7"), fail}, false},
        {"a control character", {pass, QString::fromUtf8("a\u0001b 9:5:7"), fail}, false},
        {"combining and Arabic",
         {pass, QString::fromUtf8("e\u0301 \u0645\u0631\u062d\u0628\u0627"), fail}, false},
        // The widest row the box draws without a layout, one that fills the row exactly,
        // and one a pixel too long, which wraps.
        {"one pixel to spare", {fail + fail, pass}, true, std::ceil(wide) + 1},
        {"fills the row", {fail + fail, pass}, false, std::ceil(wide)},
        {"a pixel too long", {fail + fail, pass}, false, std::ceil(wide) - 1},
        {"drawn larger", {pass, fail, chinese}, true, 0, 1.3},
        {"the caret in a line",
         {pass, fail, pass},
         false,
         0,
         1,
         [](LogBox& b) {
             b.activateWindow();
             QCoreApplication::processEvents();  // the window's activation comes as an event
             b.setFocus();
             b.setCaret({1, 5});
         }},
        {"a selection in a line",
         {pass, fail, chinese},
         false,
         0,
         1,
         [](LogBox& b) {
             b.setCaret({1, 3});
             b.setCaret({1, 12}, true);
         }},
        // Drawn in one font, then in another (as when the window is drawn larger).
        {"a new font", {pass, fail, chinese}, true, 300, 1,
         [](LogBox& b) {
             b.viewport()->grab();
             b.setFont(songFont(16));
         }},
        // Its row is laid out afresh at each paint, and that layout not kept.
        {"an input method's text", {pass, fail, pass}, true, 0, 1,
         [](LogBox& b) { b.setCaret({1, 7}); }, QStringLiteral("pici")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoxRig rig;
        LogBox& box = rig.box;
        box.clearFocus();  // no caret unless the case puts one
        box.setScale(c.scale);
        const qreal margin = 4 * c.scale;
        if (c.room > 0) box.resize(box.width() - box.viewport()->width() + static_cast<int>(c.room + 2 * margin), box.height());
        for (const QString& line : c.lines) box.appendLine(line + QStringLiteral("\r\n"));
        if (c.then) c.then(box);
        if (!c.preedit.isEmpty()) {
            QInputMethodEvent composing(c.preedit, {});
            QApplication::sendEvent(&box, &composing);
        }
        if (c.name == std::string("the caret in a line")) {
            ASSERT_TRUE(box.hasFocus());
        }
        for (const qreal ratio : {1.0, 2.0}) {
            SCOPED_TRACE(ratio);
            const QImage expected = drawnByLayouts(box, margin, ratio, c.preedit);
            EXPECT_TRUE(drawnBox(box.viewport(), ratio) == expected);
            // A paint of two rows in the middle draws them as a whole paint does.
            const QRegion part(0, static_cast<int>(margin + 1.5 * QFontMetricsF(box.font()).lineSpacing()),
                               box.viewport()->width(), static_cast<int>(2 * QFontMetricsF(box.font()).lineSpacing()));
            EXPECT_TRUE(drawnBox(box.viewport(), ratio, part) == drawnByLayouts(box, margin, ratio, c.preedit, part));
        }
        if (c.plain)
            EXPECT_EQ(box.keptLayouts(), 0u);
        else
            EXPECT_GT(box.keptLayouts(), 0u);
    }
}

// The first box takes no more than 200 characters from the user, however they come.
TEST(LogBoxTypingLimit, KeysPastesAndInputMethodsStopAtTheLimit) {
    struct Case {
        const char* name;
        std::function<void(BoxRig&)> insert;
    };
    const std::vector<Case> cases{
        {"keys", [](BoxRig& r) { r.type(QString(250, QLatin1Char('k'))); }},
        {"paste",
         [](BoxRig& r) {
             QGuiApplication::clipboard()->setText(QString(250, QLatin1Char('v')));
             r.box.paste();
         }},
        {"input method",
         [](BoxRig& r) {
             QInputMethodEvent commit;
             commit.setCommitString(QString(250, QChar(0x6279)));
             QApplication::sendEvent(&r.box, &commit);
         }},
        {"line breaks count",
         [](BoxRig& r) {
             for (int i = 0; i < 150; ++i) r.key(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
             r.type(QString(100, QLatin1Char('k')));
         }},
    };
    for (const Case& c : cases) {
        BoxRig rig;
        rig.box.setTypingLimit(200);
        rig.type(QStringLiteral("12345"));
        c.insert(rig);
        EXPECT_EQ(rig.box.characterCount(), 200) << c.name;
        rig.box.appendLine(kReading);  // the program's lines are never held back
        EXPECT_TRUE(rig.box.text().endsWith(kReading)) << c.name;
    }
}

// The newest line stays in view, unless the user scrolled up (with the wheel here); back
// at the bottom it follows again.
TEST(LogBoxScroll, WheelUpStopsFollowingAndTheBottomFollowsAgain) {
    BoxRig rig;
    for (int i = 0; i < 300; ++i) rig.box.appendLine(kReading);
    rig.painted();
    QScrollBar* bar = rig.box.verticalScrollBar();
    ASSERT_EQ(bar->value(), bar->maximum());
    const int bottom = bar->maximum();
    ASSERT_GT(bottom, 250);
    QWheelEvent up(QPointF(50, 50), rig.box.viewport()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, 240),
                   Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(rig.box.viewport(), &up);
    EXPECT_EQ(bar->value(), bottom - 2 * QApplication::wheelScrollLines());
    const int readingAt = bar->value();
    for (int i = 0; i < 20; ++i) rig.box.appendLine(kReading);
    rig.painted();
    EXPECT_EQ(bar->value(), readingAt);
    EXPECT_EQ(bar->maximum(), bottom + 20);
    rig.key(Qt::Key_End, Qt::ControlModifier);  // the caret to the end brings the view down
    rig.box.appendLine(kReading);
    rig.painted();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(bar->maximum(), bottom + 21);
}

// Lines that came since the last paint are not yet in the bar's range: the user who drags
// the bar to its end meanwhile still means the end, and the box follows from there.
TEST(LogBoxScroll, TheBarsEndMeansTheEndBeforeItTakesTheNewLines) {
    BoxRig rig;
    for (int i = 0; i < 300; ++i) rig.box.appendLine(kReading);
    rig.painted();
    QScrollBar* bar = rig.box.verticalScrollBar();
    bar->setValue(10);
    for (int i = 0; i < 5; ++i) rig.box.appendLine(kReading);
    const int shortEnd = bar->maximum();
    bar->setValue(shortEnd);  // as a drag to the bottom sets it
    rig.box.appendLine(kReading);
    rig.painted();
    EXPECT_EQ(bar->maximum(), shortEnd + 6);
    EXPECT_EQ(bar->value(), bar->maximum());
}

// While lines come at the end, the rows already on screen are moved rather than drawn
// again: what the window's picture holds after any mix of bursts, a partial repaint (the
// caret's blink) and a wrapped line must be what drawing the box afresh gives.
TEST(LogBoxScroll, RowsMovedOnScreenAreTheRowsDrawnAfresh) {
    // The window's size, and one whose rows do not fill it evenly.
    for (const int height : {192, 181}) {
        SCOPED_TRACE(height);
        BoxRig rig;
        LogBox& box = rig.box;
        box.resize(160, height);
        QString text;
        for (int i = 0; i < 40; ++i) text += QStringLiteral(" 10:4:%1...+0.%2 S !!!\r\n").arg(i).arg(i % 10);
        box.setText(text);
        box.verticalScrollBar()->setValue(box.verticalScrollBar()->maximum());
        const auto waitMs = [](int ms) {
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        };
        for (int i = 0; i < 100 && !(box.windowHandle() && box.windowHandle()->isExposed()); ++i) waitMs(5);
        ASSERT_TRUE(box.windowHandle() && box.windowHandle()->isExposed());
        const auto onScreen = [&box] {
            // The offscreen screen hands back the window's picture as painted, moves and all.
            return QGuiApplication::primaryScreen()->grabWindow(box.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        };
        const auto settle = [&waitMs, &box] {
            // The box draws what came within a refresh (16 ms) at its end, then the window
            // paints it (a posted request). However slow the machine, wait for both.
            for (int i = 0; i < 1000 && box.drawingDue(); ++i) waitMs(5);
            ASSERT_FALSE(box.drawingDue());
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        };
        settle();
        int n = 100;
        // Bursts of lines between refreshes: one, several, more than the view holds, a line
        // that wraps, and the box's own partial repaint in between.
        const std::vector<int> bursts = {1, 3, 7, 1, 30, 2, -1, 5};
        for (const int burst : bursts) {
            if (burst < 0) {
                box.appendUtf8(std::string(" 10:5:0...+0.1 S !!! and a note long enough to wrap in a box this narrow\r\n"));
                continue;
            }
            for (int i = 0; i < burst; ++i, ++n)
                box.appendUtf8(QStringLiteral(" 10:5:%1...+%2.5 S !!!\r\n").arg(n).arg(n % 7).toStdString());
            QCoreApplication::processEvents();  // paints what the first line of a burst showed at once
            settle();
            const QImage shown = onScreen();
            const QImage fresh = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
            ASSERT_EQ(shown.size(), fresh.size());
            EXPECT_TRUE(shown == fresh) << "after a burst of " << burst << " line(s), up to line " << n;
        }
    }
}
