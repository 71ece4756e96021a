// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The gauge studies as PDFs in the shift report's look (A4 portrait, Song face, the same
// header, tables and chart colours). Like the shift report: a QGuiApplication for the
// fonts, no window; the page text stays Chinese in both languages, it is an exported file.

#include <string>

#include "core/report/gauge_report.h"
#include "shell/report/report_pdf.h"

namespace clocktest {

// report.ok must hold. The Type-1 study: the figures, the bias test, the verdict against
// 1.33, the run chart with the reference and reference ± 0.1·T, and the readings.
ReportPdfResult writeType1Pdf(const Type1Report& report, const std::string& output);

// report.ok must hold. With a balanced design: the ANOVA table, the variance components
// (standard deviation, % contribution, % of TV, % of tolerance), ndc and the verdict band;
// without one, what is missing. Then the trials.
ReportPdfResult writeGrrPdf(const GrrReport& report, const std::string& output);

}  // namespace clocktest
