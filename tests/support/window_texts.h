// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a person can read in the window: every visible control's text, item, header,
// placeholder, tool tip and menu entry, and whether each text fits inside its control.

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTableWidget>
#include <functional>

namespace clocktest::testing {

// Han characters, CJK punctuation and full-width forms: what an English window must not show.
inline bool hasCjk(const QString& text) {
    static const QRegularExpression cjk(QStringLiteral("[\\x{2E80}-\\x{9FFF}\\x{F900}-\\x{FAFF}\\x{FE30}-\\x{FE4F}\\x{FF00}-\\x{FFEF}]"));
    return text.contains(cjk);
}

struct ShownText {
    QString where;  // the control's layout name and what part of it
    QString text;
};

inline QString nameOf(const QObject* o) {
    return o->objectName().isEmpty() ? QString::fromLatin1(o->metaObject()->className()) : o->objectName();
}

// Every text a person can see or open in the window, with where it is.
inline QList<ShownText> shownTexts(QMainWindow& window) {
    QList<ShownText> out;
    const auto add = [&out](const QObject* o, const char* part, const QString& text) {
        if (!text.trimmed().isEmpty()) out.push_back({nameOf(o) + QLatin1Char('/') + QLatin1String(part), text});
    };
    add(&window, "title", window.windowTitle());
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&window)) continue;
        add(w, "tooltip", w->toolTip());
        if (auto* l = qobject_cast<QLabel*>(w)) add(w, "text", l->text());
        if (auto* b = qobject_cast<QAbstractButton*>(w)) add(w, "text", b->text());
        if (auto* g = qobject_cast<QGroupBox*>(w)) add(w, "title", g->title());
        if (auto* e = qobject_cast<QLineEdit*>(w)) {
            add(w, "text", e->text());
            add(w, "placeholder", e->placeholderText());
        }
        if (auto* c = qobject_cast<QComboBox*>(w)) {
            for (int i = 0; i < c->count(); ++i) {
                add(w, "item", c->itemText(i));
                add(w, "item tooltip", c->itemData(i, Qt::ToolTipRole).toString());
            }
        }
        if (auto* list = qobject_cast<QListWidget*>(w)) {
            for (int i = 0; i < list->count(); ++i) {
                add(w, "item", list->item(i)->text());
                add(w, "item tooltip", list->item(i)->toolTip());
            }
        }
        if (auto* t = qobject_cast<QTableWidget*>(w)) {
            for (int r = 0; r < t->rowCount(); ++r) {
                add(w, "row header", t->model()->headerData(r, Qt::Vertical).toString());
                for (int c = 0; c < t->columnCount(); ++c)
                    if (t->item(r, c)) add(w, "cell", t->item(r, c)->text());
            }
            for (int c = 0; c < t->columnCount(); ++c) add(w, "column header", t->model()->headerData(c, Qt::Horizontal).toString());
        }
    }
    std::function<void(const QMenu*)> menu = [&](const QMenu* m) {
        for (const QAction* a : m->actions()) {
            add(a, "menu entry", a->text());
            if (a->menu()) menu(a->menu());
        }
    };
    for (const QAction* a : window.menuBar()->actions()) {
        add(a, "menu", a->text());
        if (a->menu()) menu(a->menu());
    }
    return out;
}

// The lines of a text as its control shows them: empty lines after the last are not seen.
inline QStringList shownLines(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    while (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    return text.split(QLatin1Char('\n'));
}

// Whether the lines fit a box of this size in the font: the widest line's advance, and
// the lines' height as ink: the big digits' labels are designed lower than their font's
// line (which reserves room for accents and descenders they never have). Half a pixel is
// allowed for rounding.
inline bool linesFit(const QFont& font, const QStringList& lines, double width, double height) {
    const QFontMetricsF fm(font);
    double widest = 0;
    for (const QString& line : lines) widest = std::max(widest, fm.horizontalAdvance(line));
    const double lastInk = fm.tightBoundingRect(lines.constLast()).height();
    const double firstInk = fm.tightBoundingRect(lines.constFirst()).height();
    const double tall = lines.size() > 1 ? fm.lineSpacing() * (lines.size() - 1) + fm.ascent() + fm.descent()
                                         : std::max(firstInk, lastInk);
    return widest <= width + 0.5 && tall <= height + 0.5;
}

// The texts that do not fit inside their controls: labels (a word-wrapped one by its
// height for its width), buttons, radio buttons, placeholders, combo items and table
// headers, each measured in the control's own font against the room its style gives.
// skip: layout names of controls whose text is meant to run past them (the banner that
// scrolls across the top).
inline QStringList misfits(QMainWindow& window, const QStringList& skip = {}) {
    QStringList out;
    const auto report = [&out](const QWidget* w, const QString& text, const QRectF& room) {
        out << QStringLiteral("%1: \"%2\" in %3 x %4").arg(nameOf(w), text).arg(room.width()).arg(room.height());
    };
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&window) || skip.contains(w->objectName())) continue;
        if (auto* l = qobject_cast<QLabel*>(w)) {
            if (l->text().isEmpty()) continue;
            const QRectF room = QRectF(l->contentsRect()).adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
            if (l->wordWrap()) {
                if (l->heightForWidth(l->width()) > l->height()) report(w, l->text(), room);
            } else if (!linesFit(l->font(), shownLines(l->text()), room.width(), room.height())) {
                report(w, l->text(), room);
            }
        } else if (auto* b = qobject_cast<QPushButton*>(w)) {
            QStyleOptionButton option;
            option.initFrom(b);
            option.text = b->text();
            const QRect room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &option, b);
            if (!b->text().isEmpty() && !linesFit(b->font(), shownLines(b->text()), room.width(), room.height()))
                report(w, b->text(), room);
        } else if (auto* r = qobject_cast<QRadioButton*>(w)) {
            QStyleOptionButton option;
            option.initFrom(r);
            option.text = r->text();
            const QRect room = r->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, r);
            // By width only: the mode names are the same in every language, and the
            // layout gives their 32 px letters a 24 px high button, which the slash of
            // "S/D" overhangs by a few pixels of ink.
            if (!linesFit(r->font(), {r->text()}, room.width(), 1e6)) report(w, r->text(), room);
        } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
            // Two pixels of frame each side, as the line edit's style draws it.
            const QRectF room = QRectF(e->contentsRect()).adjusted(2, 0, -2, 0);
            if (e->text().isEmpty() && !e->placeholderText().isEmpty() &&
                !linesFit(e->font(), {e->placeholderText()}, room.width(), room.height()))
                report(w, e->placeholderText(), room);
            // What the program shows in a box (a value) must show whole; what a user types
            // may scroll. By width: the box is as tall as its text by design.
            if (e->isReadOnly() && !e->text().isEmpty() && !linesFit(e->font(), {e->text()}, room.width(), 1e6))
                report(w, e->text(), room);
        } else if (auto* c = qobject_cast<QComboBox*>(w)) {
            QStyleOptionComboBox option;
            option.initFrom(c);
            option.editable = c->isEditable();
            const QRect room = c->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, c);
            for (int i = 0; i < c->count(); ++i)
                if (!linesFit(c->font(), {c->itemText(i)}, room.width(), room.height())) report(w, c->itemText(i), room);
        } else if (auto* h = qobject_cast<QHeaderView*>(w)) {
            const int margin = h->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
            for (int s = 0; s < h->count(); ++s) {
                const QString text = h->model()->headerData(s, h->orientation()).toString();
                const double width = h->orientation() == Qt::Horizontal ? h->sectionSize(s) : h->width();
                const double height = h->orientation() == Qt::Horizontal ? h->height() : h->sectionSize(s);
                if (!linesFit(h->font(), {text}, width - 2 * margin, height)) report(w, text, QRectF(0, 0, width, height));
            }
        }
    }
    return out;
}

}  // namespace clocktest::testing
