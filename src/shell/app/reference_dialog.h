// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The reference clocks edited from the window: the registry as a table (serial, deviation,
// uncertainty, unit, calibration due date) and the bench's rules. On 保存 the table is read
// by the reference file's own rules (checkReferenceForm); what they refuse is named row by
// row in plain Chinese and nothing is saved. What passes is handed to the window, which
// writes the file off its thread and keeps the dialog open until the write is done.

#include <QDialog>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <functional>
#include <string>

#include "core/limits/reference_registry.h"

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace clocktest {

class ReferenceDialog final : public QDialog {
    Q_OBJECT
public:
    // The table's columns.
    enum Column { SerialColumn, DeviationColumn, UncertaintyColumn, UnitColumn, DueColumn, ColumnCount };

    // shown: the registry the file holds now; comments: the hand-written comment lines
    // in it; unusable: the lines it could not use. Both are lost on saving: the note says so.
    ReferenceDialog(const ReferenceRegistry& shown, const QString& file, std::size_t comments, std::size_t unusable,
                    QWidget* parent = nullptr);

    // Called with the checked registry on 保存; the dialog then waits for saveDone.
    void setOnSave(std::function<void(const ReferenceRegistry&)> onSave) { onSave_ = std::move(onSave); }
    // The window's answer: saved closes the dialog; otherwise it stays with the edits and
    // shows why (Chinese), to be corrected or tried again.
    void saveDone(bool saved, const QString& why);

    // The table and rules as typed.
    ReferenceFormText formText() const;
    // The form's problems in plain Chinese, one a line, naming the row (1-based as shown).
    static QStringList problemTexts(const std::vector<ReferenceFormProblem>& problems);

    void addRow(const ReferenceClock& clock);

private:
    void addEmptyRow();
    void removeSelectedRows();
    void save();

    QTableWidget* table_ = nullptr;
    QLineEdit* allowedBias_ = nullptr;
    QLineEdit* checkEvery_ = nullptr;
    QLabel* note_ = nullptr;
    QLabel* problems_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    std::function<void(const ReferenceRegistry&)> onSave_;
};

}  // namespace clocktest
