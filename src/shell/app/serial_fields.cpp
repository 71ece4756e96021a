// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/app/serial_fields.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

#include "core/display/channel_stats.h"
#include "shell/display/look.h"

namespace clocktest {

namespace {

// A scan is at most 64 characters by default; a pattern may ask for more, but a field
// this long bounds the work one check can cost.
constexpr int kFieldMaxLength = 128;

const QColor kPassInk(0x00, 0x70, 0x00);
const QColor kFailInk(0xD0, 0x00, 0x00);
const QColor kQuietInk(0x40, 0x40, 0x40);

}  // namespace

SerialFields::SerialFields(QWidget* parent, int top) : QObject(parent) {
    for (int k = kFirstChannel; k <= kLastChannel; ++k) {
        const int y = top + (k - kFirstChannel) * kRowHeight;
        auto* label = new QLabel(tr("通道%1").arg(k), parent);
        label->setObjectName(QStringLiteral("序列号标签%1").arg(k));
        label->setGeometry(12, y, 50, kRowHeight - 2);
        label->setFont(songFont(13));
        QPalette white = label->palette();
        white.setColor(QPalette::WindowText, Qt::white);
        label->setPalette(white);

        auto* field = new QLineEdit(parent);
        field->setObjectName(QStringLiteral("序列号%1").arg(k));
        // 190 px hold the placeholder and a 28-character code; the note beside it then has
        // room for a rejection with the default pattern's description, whole.
        field->setGeometry(62, y, 190, kRowHeight - 2);
        field->setFont(songFont(13));
        field->setMaxLength(kFieldMaxLength);
        field->setPlaceholderText(tr("扫码或输入序列号，回车"));
        fields_[k] = field;

        auto* note = new QLabel(parent);
        note->setObjectName(QStringLiteral("序列号说明%1").arg(k));
        note->setGeometry(258, y, 474, kRowHeight - 2);
        note->setFont(songFont(12));
        note->setTextFormat(Qt::PlainText);  // a scanned code is never markup
        note->setMargin(2);
        setWhiteBackground(note);
        notes_[k] = note;

        connect(field, &QLineEdit::returnPressed, this, [this, k] { submit(k, true); });
        connect(field, &QLineEdit::editingFinished, this, [this, k] {
            if (fields_[k]->text() != submitted_[k]) submit(k, false);
        });
        showUnit(k, {}, nullptr, MeasureMode::SecondsPerDay);
    }
    patternButton_ = new QPushButton(tr("序列号格式…"), parent);
    patternButton_->setObjectName(QStringLiteral("序列号格式"));
    patternButton_->setGeometry(612, top - 24, 120, 22);
    patternButton_->setFont(songFont(12));
    patternButton_->setFocusPolicy(Qt::NoFocus);  // Enter in the last field never lands on it
    setPattern(pattern_);
}

void SerialFields::setPattern(SerialPattern pattern) {
    pattern_ = std::move(pattern);
    for (QLineEdit* f : fields_)
        f->setToolTip(tr("序列号格式：%1。清空后回车表示本通道没有被测件。").arg(fromUtf8(pattern_.describe())));
}

void SerialFields::submit(int k, bool moveOn) {
    QLineEdit* f = fields_[k];
    submitted_[k] = f->text();
    const SerialPattern::Check check = pattern_.check(f->text().toStdString());
    rejected_[k] = !check.accepted;
    paint(k, !check.accepted);
    if (onChange_) onChange_(k, check.accepted ? check.serial : std::string());
    if (!check.accepted) {
        setNote(k, tr("%1；本通道暂无序列号，请重扫").arg(fromUtf8(check.reason)), kFailInk);
        f->setFocus(Qt::OtherFocusReason);
        f->selectAll();  // the rescan replaces the rejected code
        return;
    }
    showUnit(k, check.serial, nullptr, MeasureMode::SecondsPerDay);
    if (f->text() != fromUtf8(check.serial)) {
        f->setText(fromUtf8(check.serial));  // shown as stored, without the scanner's blanks
        submitted_[k] = f->text();
    }
    if (!moveOn) return;
    QLineEdit* next = fields_[k == kLastChannel ? kFirstChannel : k + 1];
    next->setFocus(Qt::TabFocusReason);
    next->selectAll();
}

void SerialFields::restore(int k, const std::string& serial) {
    fields_[k]->setText(fromUtf8(serial));
    submitted_[k] = fields_[k]->text();
    rejected_[k] = false;
    paint(k, false);
    if (onChange_) onChange_(k, serial);
    setNote(k, tr("已从记录恢复（上次未正常退出），等待读数"), kQuietInk);
}

void SerialFields::paint(int k, bool red) {
    QLineEdit* f = fields_[k];
    QPalette p = f->palette();
    const QPalette normal = QApplication::palette(f);
    p.setColor(QPalette::Base, red ? QColor(0xFF, 0xD0, 0xD0) : normal.color(QPalette::Base));
    p.setColor(QPalette::Text, red ? kFailInk : normal.color(QPalette::Text));
    f->setPalette(p);
}

void SerialFields::setNote(int k, const QString& text, const QColor& colour) {
    QLabel* n = notes_[k];
    QPalette p = n->palette();
    p.setColor(QPalette::WindowText, colour);
    n->setPalette(p);
    // A long pattern or reason is cut in its middle, so the note's end (what to do) stays
    // in sight; the tool tip holds it whole.
    const int room = n->contentsRect().width() - 2 * n->margin();
    n->setText(room > 0 ? QFontMetrics(n->font()).elidedText(text, Qt::ElideMiddle, room) : text);
    n->setToolTip(text);
}

void SerialFields::showUnit(int k, std::string_view serial, const UnitTally* t, MeasureMode mode) {
    if (rejected_[k]) return;  // the reason stays until the rescan
    if (serial.empty()) {
        setNote(k, tr("本通道没有序列号，读数不归入任何一件"), kQuietInk);
        return;
    }
    if (!t) {
        setNote(k, tr("已采用，等待本档位、本上下限下的读数"), kQuietInk);
        return;
    }
    const int d = mode == MeasureMode::SecondsPerDay ? 1 : 0;
    const QString unit = fromUtf8(modeUnit(mode));
    const QString text =
        tr("%1 个读数（不合格 %2）· 最小 %3 · 最大 %4 · 均值 %5 %6 · 本件%7")
            .arg(t->readings)
            .arg(t->fail)
            .arg(fromUtf8(fixedText(t->min, d)), fromUtf8(fixedText(t->max, d)), fromUtf8(fixedText(t->mean(), d + 1)),
                 unit, t->verdict == Verdict::Pass ? tr("合格") : tr("不合格"));
    setNote(k, text, t->verdict == Verdict::Pass ? kPassInk : kFailInk);
}

}  // namespace clocktest
