// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/app/reference_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <set>

#include "core/text/number_text.h"
#include "shell/display/look.h"

namespace clocktest {

namespace {

// Builds the form for the reference clocks and carries its contents to the caller and back. The
// constructor fills the table and the two rule fields from a registry; from then on the widgets
// alone hold the edits. save() collects them as raw strings through formText() and has
// checkReferenceForm() judge them. Problems are turned into row messages by problemTexts() and
// shown in the red label, while a registry that passes goes to onSave_ with the save button
// disabled. The caller must then call saveDone(), which enables the button again and either closes
// the dialog or shows the reason.
QString signedNumber(double v) { return QString::fromStdString((v > 0.0 ? "+" : "") + numberText(v)); }

// A typed value quoted back in a message: hostile text is shown, never obeyed, and a long
// one shortened so the message stays readable.
QString quoted(const std::string& value) {
    QString v = fromUtf8(value);
    // Control characters include line breaks and tabs; replacing them with U+FFFD keeps each
    // problem on its own line when save() joins the messages.
    for (QChar& c : v)
        if (c.category() == QChar::Other_Control) c = QChar(0xFFFD);
    // A value of 40 characters is left whole; one of 41 becomes its first 40 and the ellipsis.
    if (v.size() > 40) v = v.left(40) + QStringLiteral("…");
    return v;
}

}  // namespace

ReferenceDialog::ReferenceDialog(const ReferenceRegistry& shown, const QString& file, std::size_t comments,
                                 std::size_t unusable, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("参考钟对话框"));
    setWindowTitle(tr("参考钟"));
    setFont(songFont(13));

    auto* intro = new QLabel(tr("已知偏差的参考钟：扫到表中的序列号时，这个读数是对该通道的校验，不算产品。"), this);
    intro->setObjectName(QStringLiteral("参考钟介绍"));
    intro->setWordWrap(true);

    table_ = new QTableWidget(0, ColumnCount, this);
    table_->setObjectName(QStringLiteral("参考钟表"));
    // Labels are matched to columns by position, so their order must follow the Column enum.
    table_->setHorizontalHeaderLabels(
        {tr("序列号"), tr("偏差（带正负号）"), tr("不确定度"), tr("单位"), tr("校准到期日")});
    table_->horizontalHeader()->setSectionResizeMode(SerialColumn, QHeaderView::Stretch);
    table_->setColumnWidth(DeviationColumn, 130);
    table_->setColumnWidth(UncertaintyColumn, 90);
    table_->setColumnWidth(UnitColumn, 80);
    table_->setColumnWidth(DueColumn, 120);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // AnyKeyPressed is what lets the user type a serial straight after addEmptyRow() has set the
    // current cell, without opening the editor first.
    table_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    table_->setMinimumSize(640, 200);
    table_->setToolTip(tr("校准到期日写成 2027-06-30；不填表示不会过期。不确定度不填为 0。"));
    for (const ReferenceClock& r : shown.references) addRow(r);

    auto* add = new QPushButton(tr("添加一行"), this);
    add->setObjectName(QStringLiteral("添加参考钟"));
    auto* remove = new QPushButton(tr("删除所选行"), this);
    remove->setObjectName(QStringLiteral("删除参考钟"));
    connect(add, &QPushButton::clicked, this, &ReferenceDialog::addEmptyRow);
    connect(remove, &QPushButton::clicked, this, &ReferenceDialog::removeSelectedRows);
    auto* rowButtons = new QHBoxLayout;
    rowButtons->addWidget(add);
    rowButtons->addWidget(remove);
    rowButtons->addStretch();

    allowedBias_ = new QLineEdit(QString::fromStdString(numberText(shown.rules.allowedBiasPercent)), this);
    allowedBias_->setObjectName(QStringLiteral("允许偏差"));
    checkEvery_ = new QLineEdit(QString::fromStdString(numberText(shown.rules.checkEveryHours)), this);
    checkEvery_->setObjectName(QStringLiteral("校验间隔"));
    auto* rules = new QFormLayout;
    rules->addRow(tr("校验允许的偏差（公差宽度的 %）："), allowedBias_);
    rules->addRow(tr("每个通道至少每隔多少小时校验一次："), checkEvery_);

    // The file is written whole from the table: say beforehand what that drops.
    QString note = tr("保存时按表中内容重写整个文件“%1”，文件中手写的注释不会保留。").arg(file);
    if (comments > 0) note += QStringLiteral("\n") + tr("注意：文件中现有 %1 行注释，保存后将不再保留。").arg(comments);
    if (unusable > 0)
        note += QStringLiteral("\n") + tr("注意：文件中有 %1 处无法使用的内容没有列在表中，保存后将不再保留。").arg(unusable);
    note_ = new QLabel(note, this);
    note_->setObjectName(QStringLiteral("参考钟说明"));
    note_->setTextFormat(Qt::PlainText);  // a file name is never markup
    note_->setWordWrap(true);

    problems_ = new QLabel(this);
    problems_->setObjectName(QStringLiteral("参考钟问题"));
    problems_->setTextFormat(Qt::PlainText);  // the quoted values are typed text
    problems_->setWordWrap(true);
    QPalette red = problems_->palette();
    red.setColor(QPalette::WindowText, QColor(0xD0, 0x00, 0x00));
    problems_->setPalette(red);
    problems_->hide();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    saveButton_ = buttons->button(QDialogButtonBox::Ok);
    saveButton_->setText(tr("保存"));
    saveButton_->setObjectName(QStringLiteral("保存参考钟"));
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("取消"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("取消参考钟"));
    // Ok leads to save() and not to accept(), so a refused form or a write in progress leaves the
    // dialog open; saveDone() is what accepts it.
    connect(buttons, &QDialogButtonBox::accepted, this, &ReferenceDialog::save);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(table_);
    layout->addLayout(rowButtons);
    layout->addLayout(rules);
    layout->addWidget(note_);
    layout->addWidget(problems_);
    layout->addWidget(buttons);
}

void ReferenceDialog::addRow(const ReferenceClock& r) {
    const int row = table_->rowCount();
    table_->insertRow(row);
    table_->setItem(row, SerialColumn, new QTableWidgetItem(fromUtf8(r.serial)));
    // Only a value above zero gets a plus sign added; zero is shown without one.
    table_->setItem(row, DeviationColumn, new QTableWidgetItem(signedNumber(r.deviation)));
    table_->setItem(row, UncertaintyColumn, new QTableWidgetItem(QString::fromStdString(numberText(r.uncertainty))));
    auto* unit = new QComboBox(table_);
    unit->setObjectName(QStringLiteral("参考钟单位"));
    for (const MeasureMode m : kAllModes) unit->addItem(fromUtf8(modeCaption(m)));
    // The items and this text come from the same modeCaption(), so the clock's unit finds its
    // entry.
    unit->setCurrentText(fromUtf8(modeCaption(r.unit)));
    // The table takes ownership of the combo box. The unit column has a widget and no item, which
    // is why formText() reads it differently from the other cells.
    table_->setCellWidget(row, UnitColumn, unit);
    table_->setItem(row, DueColumn, new QTableWidgetItem(r.due ? QString::fromStdString(civilDateText(*r.due)) : QString()));
}

void ReferenceDialog::addEmptyRow() {
    // The row starts with the values of a default ReferenceClock. Its deviation is blanked below
    // so that one left untyped stays empty instead of passing for a known number.
    addRow({});
    const int row = table_->rowCount() - 1;
    // A new reference has nothing known yet: its serial and deviation are to be typed.
    table_->item(row, DeviationColumn)->setText(QString());
    table_->setCurrentCell(row, SerialColumn);
    table_->setFocus();  // typing now fills the serial
}

void ReferenceDialog::removeSelectedRows() {
    // A selected row yields an index for each of its cells; the set reduces them to one entry per
    // row and sorts them.
    std::set<int> rows;
    for (const QModelIndex& index : table_->selectionModel()->selectedIndexes()) rows.insert(index.row());
    // With nothing selected, the row of the current cell is taken; currentRow() is -1 when there
    // is none.
    if (rows.empty() && table_->currentRow() >= 0) rows.insert(table_->currentRow());
    // Removed from the bottom up, because each removal shifts the rows below it. For rows 1 and 3,
    // taking out 1 first would move row 3 to 2, and the second call would hit the wrong row.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) table_->removeRow(*it);
}

ReferenceFormText ReferenceDialog::formText() const {
    ReferenceFormText form;
    form.allowedBiasPercent = allowedBias_->text().toStdString();
    form.checkEveryHours = checkEvery_->text().toStdString();
    const auto cell = [this](int row, int column) {
        const QTableWidgetItem* item = table_->item(row, column);
        // A cell that never got an item reads as empty text.
        return item ? item->text().toStdString() : std::string();
    };
    // Blank rows are included too, so a row's index in the form equals its index in the table and
    // the messages can name it.
    for (int row = 0; row < table_->rowCount(); ++row) {
        ReferenceRowText r;
        r.serial = cell(row, SerialColumn);
        r.deviation = cell(row, DeviationColumn);
        r.uncertainty = cell(row, UncertaintyColumn);
        if (const auto* unit = qobject_cast<const QComboBox*>(table_->cellWidget(row, UnitColumn)))
            r.unit = unit->currentText().toStdString();
        r.due = cell(row, DueColumn);
        form.rows.push_back(std::move(r));
    }
    return form;
}

QStringList ReferenceDialog::problemTexts(const std::vector<ReferenceFormProblem>& problems) {
    using Field = ReferenceFormProblem::Field;
    QStringList out;
    for (const ReferenceFormProblem& p : problems) {
        // Rows are counted from 0 in the problem and from 1 on screen. The prefix is left out
        // below for the two rule fields and for the size of the whole file, which belong to no
        // row.
        const QString row = tr("第 %1 行：").arg(p.row + 1);
        const QString value = quoted(p.value);
        switch (p.field) {
        case Field::Serial:
            // One field code covers two faults, told apart by the value. A serial of spaces counts
            // as empty, while one holding just a tab has already become U+FFFD in quoted() and is
            // reported as unprintable.
            out << row + (value.trimmed().isEmpty() ? tr("序列号是空的。") : tr("序列号“%1”含有不可打印的字符。").arg(value));
            break;
        case Field::SerialTooLong:
            out << row + tr("序列号超过 %1 个字符，扫码框装不下。").arg(kReferenceSerialMaxChars);
            break;
        case Field::Duplicate:
            // sameAs is counted from 0 as well: row 3 with sameAs 0 is reported as row 4 repeating
            // row 1.
            out << row + tr("序列号“%1”与第 %2 行重复。").arg(value).arg(p.sameAs + 1);
            break;
        case Field::Deviation:
            out << row + (value.trimmed().isEmpty() ? tr("偏差没有填。") : tr("偏差“%1”不是数字。").arg(value));
            break;
        case Field::Uncertainty: out << row + tr("不确定度“%1”不是 0 或更大的数字。").arg(value); break;
        case Field::Unit: out << row + tr("单位只能是 PPM、S/D 或 S/M。"); break;
        case Field::Due: out << row + tr("校准到期日“%1”不是日期，应写成 2027-06-30 这样（或不填）。").arg(value); break;
        case Field::AllowedBias:
            out << tr("校验允许的偏差“%1”要大于 0、不超过 100（公差宽度的百分数）。").arg(value);
            break;
        case Field::CheckEvery: out << tr("校验间隔“%1”要是大于 0 的小时数。").arg(value); break;
        case Field::TooLarge: out << tr("参考钟太多：文件会超过 64 KiB，程序读不全。"); break;
        case Field::Other: out << row + fromUtf8(p.text); break;
        }
    }
    return out;
}

void ReferenceDialog::save() {
    const ReferenceFormCheck check = checkReferenceForm(formText());
    if (!check.ok()) {
        problems_->setText(tr("没有保存，请先改正：") + QStringLiteral("\n") + problemTexts(check.problems).join(QLatin1Char('\n')));
        problems_->show();
        return;
    }
    // Hides what an earlier refused attempt left on show.
    problems_->hide();
    if (!onSave_) return;
    // One write at a time: 保存 waits for the window's answer.
    saveButton_->setEnabled(false);
    saveButton_->setText(tr("正在保存…"));
    // Called last, after the button is disabled: if the callback answers with saveDone() before
    // returning, the button must not be disabled again afterwards.
    onSave_(check.registry);
}

void ReferenceDialog::saveDone(bool saved, const QString& why) {
    // The button is restored on both outcomes, so after a failure the same edits can be saved
    // again.
    saveButton_->setEnabled(true);
    saveButton_->setText(tr("保存"));
    if (saved) {
        accept();
        return;
    }
    problems_->setText(why);
    problems_->show();
}

}  // namespace clocktest
