// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The gauge studies from the window: what the operator asks for (a Type-1 study of a
// reference clock on one channel, or a gauge R&R over the units in a time range), and what
// the window tells back in plain Chinese. The study itself is made by the same code as
// clocktest-export --study (core/report/gauge_report.h, shell/report/gauge_pdf.h).

#include <QDialog>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/report/gauge_report.h"

class QComboBox;
class QDateTimeEdit;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace clocktest {

struct StudyRequest {
    enum class Kind { Type1, Grr };
    Kind kind = Kind::Type1;
    std::string serial;       // Type 1: the reference clock
    int channel = 1;          // Type 1: the channel it was read on
    bool thisSession = true;  // otherwise fromUtcMs … toUtcMs, both included
    std::int64_t fromUtcMs = 0, toUtcMs = 0;
    std::optional<double> tolerance;  // T; none: twice the readings' limit
    QString pdfFile, csvFile;         // "" for none; not both
};

// What the dialog opens with.
struct StudyDefaults {
    std::vector<std::string> references;  // the registered reference serials
    std::optional<double> tolerance;      // twice the limit in force, when it gives a band
    std::int64_t nowUtcMs = 0;
    std::int64_t rangeFromUtcMs = 0;  // the start of the time range offered (an hour before now)
    QString pdfFile, csvFile;  // suggested names
};

// Why a request cannot be made as it stands ("" when it can): no file to write, a
// tolerance that is not above zero, a Type-1 study without a reference, an empty range.
QString studyRequestProblem(const StudyRequest& request);

class StudyDialog final : public QDialog {
    Q_OBJECT
public:
    StudyDialog(const StudyDefaults& defaults, QWidget* parent = nullptr);
    StudyRequest request() const;

    // The window's answer once a study is made: the verdict and the figures, or what the
    // design lacks; where the files went. written: the files were written.
    static QString type1Summary(const Type1Report& report);
    static QString grrSummary(const GrrReport& report);
    static QString gapText(const GrrGap& gap);

private:
    void refresh();

    StudyDefaults defaults_;
    QComboBox* kind_ = nullptr;
    QComboBox* reference_ = nullptr;
    QSpinBox* channel_ = nullptr;
    QRadioButton* session_ = nullptr;
    QRadioButton* range_ = nullptr;
    QDateTimeEdit* from_ = nullptr;
    QDateTimeEdit* to_ = nullptr;
    QLineEdit* tolerance_ = nullptr;
    QLineEdit* pdf_ = nullptr;
    QLineEdit* csv_ = nullptr;
    QLabel* problem_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
};

}  // namespace clocktest
