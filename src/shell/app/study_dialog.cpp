// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/app/study_dialog.h"

#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeZone>
#include <QVBoxLayout>
#include <cmath>

#include "core/display/channel_stats.h"

namespace clocktest {

namespace {

// Both helpers return text ready for QString::arg, so the summaries can pass figures and words
// alike.
QString number(double v, int decimals) { return QString::fromStdString(fixedText(v, decimals)); }
// A figure the study could not give shows as a dash, so it is not mistaken for zero.
QString maybe(const std::optional<double>& v, int decimals) { return v ? number(*v, decimals) : QStringLiteral("—"); }

// A number as a person types it; empty for none, nullopt-in-optional for not a number.
std::optional<std::optional<double>> typedNumber(const QString& text) {
    // There are three outcomes: blank text gives an outer value holding an empty inner one, "abc"
    // gives an empty outer one, and "2.5" gives 2.5. Callers must test the outer optional before
    // reading the inner.
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::optional<double>{};
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return std::optional<double>{v};
}

}  // namespace

// Returns the first problem found, or an empty string when the request can run. refresh() relies
// on that emptiness to enable the OK button, so a new check must return non-empty text.
QString studyRequestProblem(const StudyRequest& r) {
    if (r.pdfFile.trimmed().isEmpty() && r.csvFile.trimmed().isEmpty())
        return StudyDialog::tr("请至少填一个要保存的文件（PDF 或 CSV）。");
    // The comparison is negated so that NaN fails too: request() sends NaN for text that is not a
    // number, and NaN > 0 is false. Writing it as <= 0 would let NaN through. An absent tolerance
    // is allowed.
    if (r.tolerance && !(*r.tolerance > 0.0)) return StudyDialog::tr("公差宽度要大于 0。");
    // Serial and channel matter to a Type1 request only. request() fills them in for Grr as well,
    // where they are ignored here.
    if (r.kind == StudyRequest::Kind::Type1 && r.serial.empty()) return StudyDialog::tr("请选择参考钟。");
    if (r.kind == StudyRequest::Kind::Type1 && (r.channel < 1 || r.channel > 5))
        return StudyDialog::tr("通道要在 1 到 5 之间。");
    // Equal bounds pass, and the bounds are not compared when the session's own readings are
    // chosen.
    if (!r.thisSession && r.fromUtcMs > r.toUtcMs) return StudyDialog::tr("开始时间晚于结束时间。");
    return {};
}

StudyDialog::StudyDialog(const StudyDefaults& defaults, QWidget* parent) : QDialog(parent), defaults_(defaults) {
    setObjectName(QStringLiteral("分析对话框"));
    setWindowTitle(tr("测量系统分析"));
    auto* form = new QFormLayout;
    kind_ = new QComboBox(this);
    // The order of these two items is a contract: request() and refresh() tell the kinds apart by
    // index, 0 for Type1 and 1 for Grr.
    kind_->addItem(tr("一类分析（一个参考钟在一个通道上的重复性和偏差）"));
    kind_->addItem(tr("量具重复性和再现性（多件产品在各通道上各测几次）"));
    form->addRow(tr("分析："), kind_);
    reference_ = new QComboBox(this);
    for (const std::string& s : defaults.references) reference_->addItem(QString::fromStdString(s));
    form->addRow(tr("参考钟："), reference_);
    channel_ = new QSpinBox(this);
    channel_->setRange(1, 5);
    form->addRow(tr("通道："), channel_);
    // Both radio buttons have the dialog as parent, which makes them exclusive although range_
    // sits in a nested layout.
    session_ = new QRadioButton(tr("本次运行的读数"), this);
    range_ = new QRadioButton(tr("这段时间内的读数："), this);
    session_->setChecked(true);
    form->addRow(tr("范围："), session_);
    // The editors show local time; request() turns their values back into milliseconds since the
    // epoch.
    from_ = new QDateTimeEdit(QDateTime::fromMSecsSinceEpoch(defaults.rangeFromUtcMs), this);
    to_ = new QDateTimeEdit(QDateTime::fromMSecsSinceEpoch(defaults.nowUtcMs), this);
    for (QDateTimeEdit* e : {from_, to_}) e->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    auto* rangeRow = new QHBoxLayout;
    rangeRow->addWidget(range_);
    rangeRow->addWidget(from_);
    rangeRow->addWidget(new QLabel(tr("到"), this));
    rangeRow->addWidget(to_);
    form->addRow(QString(), rangeRow);
    tolerance_ = new QLineEdit(defaults.tolerance ? number(*defaults.tolerance, 3) : QString(), this);
    tolerance_->setPlaceholderText(tr("不填时为读数上下限的两倍"));
    form->addRow(tr("公差宽度："), tolerance_);
    pdf_ = new QLineEdit(defaults.pdfFile, this);
    csv_ = new QLineEdit(defaults.csvFile, this);
    form->addRow(tr("PDF 保存到："), pdf_);
    form->addRow(tr("CSV 保存到："), csv_);
    problem_ = new QLabel(this);
    problem_->setTextFormat(Qt::PlainText);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons_->button(QDialogButtonBox::Ok)->setText(tr("开始分析"));
    buttons_->button(QDialogButtonBox::Cancel)->setText(tr("取消"));
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(problem_);
    layout->addWidget(buttons_);
    // Signals are connected only after every widget exists, because refresh() reads nearly all of
    // them. The call at the end sets the first state, since filling the widgets above triggered
    // nothing.
    connect(kind_, &QComboBox::currentIndexChanged, this, &StudyDialog::refresh);
    // One connection serves both buttons: choosing range_ unchecks session_, which emits toggled.
    connect(session_, &QRadioButton::toggled, this, &StudyDialog::refresh);
    for (QLineEdit* e : {tolerance_, pdf_, csv_}) connect(e, &QLineEdit::textChanged, this, &StudyDialog::refresh);
    for (QDateTimeEdit* e : {from_, to_}) connect(e, &QDateTimeEdit::dateTimeChanged, this, &StudyDialog::refresh);
    refresh();
}

StudyRequest StudyDialog::request() const {
    StudyRequest r;
    r.kind = kind_->currentIndex() == 1 ? StudyRequest::Kind::Grr : StudyRequest::Kind::Type1;
    r.serial = reference_->currentText().toStdString();
    r.channel = channel_->value();
    r.thisSession = session_->isChecked();
    r.fromUtcMs = from_->dateTime().toMSecsSinceEpoch();
    // The minute shown, to its last millisecond.
    r.toUtcMs = to_->dateTime().toMSecsSinceEpoch() + 59999;
    const auto t = typedNumber(tolerance_->text());
    // Unreadable text becomes NaN rather than "none", so studyRequestProblem() refuses it instead
    // of quietly falling back to the default width.
    r.tolerance = t ? *t : std::optional<double>(std::nan(""));
    r.pdfFile = pdf_->text().trimmed();
    r.csvFile = csv_->text().trimmed();
    return r;
}

void StudyDialog::refresh() {
    const bool type1 = kind_->currentIndex() == 0;
    reference_->setEnabled(type1);
    channel_->setEnabled(type1);
    from_->setEnabled(!session_->isChecked());
    to_->setEnabled(!session_->isChecked());
    QString problem = studyRequestProblem(request());
    // Replaces whatever problem was found, as no choice in the dialog can supply a reference
    // clock; switching to the other kind clears it.
    if (type1 && defaults_.references.empty())
        problem = tr("参考钟文件里没有参考钟，不能做一类分析。");
    problem_->setText(problem);
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(problem.isEmpty());
}

// Unit and channel are used only for the missing and extra trials; the other kinds concern the
// whole design.
QString StudyDialog::gapText(const GrrGap& g) {
    const QString unit = QString::fromStdString(g.unit);
    switch (g.kind) {
    case GrrGap::Kind::TooFewUnits: return tr("只测了 %1 件产品，至少要 %2 件").arg(g.have).arg(g.want);
    case GrrGap::Kind::TooFewChannels: return tr("只用了 %1 个通道，至少要 %2 个").arg(g.have).arg(g.want);
    case GrrGap::Kind::TooFewTrials:
        return tr("每件在一个通道上只放了 %1 次，至少要 %2 次").arg(g.have).arg(g.want);
    case GrrGap::Kind::MissingTrials:
        return tr("产品 %1 在通道 %2 上：%3 次，应为 %4 次").arg(unit).arg(g.channel).arg(g.have).arg(g.want);
    case GrrGap::Kind::ExtraTrials:
        return tr("产品 %1 在通道 %2 上：%3 次，多于应有的 %4 次").arg(unit).arg(g.channel).arg(g.have).arg(g.want);
    }
    return {};
}

QString StudyDialog::type1Summary(const Type1Report& r) {
    const Type1Study& s = r.study;
    // The standard deviation gets one decimal more than the mean: 4 against 3 in seconds per day,
    // 3 against 2 otherwise.
    const int d = r.mode == MeasureMode::SecondsPerDay ? 3 : 2;
    const QString unit = QString::fromUtf8(modeUnit(r.mode).data(), static_cast<qsizetype>(modeUnit(r.mode).size()));
    QString text = tr("一类分析：参考钟 %1，通道 %2，%3 个读数。\n")
                       .arg(QString::fromStdString(r.serial))
                       .arg(r.channel)
                       .arg(s.n);
    // All eight strings go into one arg call, which substitutes in a single pass, so a percent
    // sign inside one is not taken for a place marker.
    text += tr("平均 %1 %2，标准差 %3，偏差 %4（参考值 %5，公差宽度 %6）；Cg = %7，Cgk = %8。\n")
                .arg(number(s.mean, d), unit, maybe(s.s, d + 1), number(s.bias, d), number(s.reference, d),
                     number(s.tolerance, d), maybe(s.cg, 2), maybe(s.cgk, 2));
    // The count is tested first, so too few readings give no verdict even when Cg and Cgk look
    // good. The two remarks further down are added regardless of the verdict.
    if (!s.enoughReadings)
        text += tr("读数少于 %1 个，不能下结论。").arg(kType1MinReadings);
    else if (s.capable())
        text += tr("结论：这个通道合格（Cg 和 Cgk 都不低于 1.33）。");
    else
        text += tr("结论：这个通道不合格（Cg 和 Cgk 都要达到 1.33）。");
    if (s.biasSignificant()) text += tr("偏差明显不为零。");
    if (r.referenceOverdue) text += tr("注意：参考钟已过校准期。");
    return text;
}

QString StudyDialog::grrSummary(const GrrReport& r) {
    const GrrStudy& s = r.study;
    // Without a computed study the figures below mean nothing, so the text lists the gaps, one per
    // line, and ends there.
    if (!s.computed) {
        QString text = tr("设计不完整，没有计算，也没有保存文件。还缺：");
        for (const GrrGap& g : s.gaps) text += QStringLiteral("\n") + gapText(g);
        return text;
    }
    QString text = tr("量具重复性和再现性：%1 件 × %2 个通道 × %3 次。\n")
                       .arg(s.units.size())
                       .arg(s.channels.size())
                       .arg(s.trials);
    text += tr("%GRR 占总变差 %1 %，占公差 %2 %，可区分的等级数 %3。\n")
                .arg(maybe(s.pctGrrTv, 1), maybe(s.pctGrrTol, 1), maybe(s.ndc, 0));
    // Without a band the summary gives the figures but no conclusion.
    if (s.band) {
        switch (*s.band) {
        case GrrBand::Acceptable: text += tr("结论：可以接受（低于 10 %）。"); break;
        case GrrBand::Conditional: text += tr("结论：有条件接受（10 % 到 30 %）。"); break;
        case GrrBand::NotAcceptable: text += tr("结论：不能接受（高于 30 %）。"); break;
        }
    }
    if (!r.skippedReferences.empty()) text += tr("参考钟的读数没有算作产品。");
    return text;
}

}  // namespace clocktest
