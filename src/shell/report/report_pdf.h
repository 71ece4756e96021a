// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The shift report as a PDF: QPdfWriter and QPainter, Chinese text in the Song face. Needs
// a QGuiApplication (fonts) but no window, so the window and clocktest-export share it.
// Safe on a worker thread: it paints onto its own writer and buffer only.

#include <QRectF>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "core/report/shift_report.h"

class QPdfWriter;

namespace clocktest {

// Where something was drawn, as fractions of its page's width and height, so a test can
// find it in a page image.
struct ReportArea {
    enum class Kind { SummaryTable, IndividualsChart, MovingRangeChart, Histogram, UnitsTable };
    Kind kind;
    int page;     // 1, 2, …
    int group;    // index into ShiftReport::groups
    int channel;  // 1 … 5, 0 for all channels; -1 for a table
    QRectF rect;
};

// A text drawn on a chart, as the box its glyphs take (fractions of the page, like
// ReportArea): no two of them on a page may intersect.
struct ReportLabel {
    int page;
    QRectF rect;
};

struct ReportPdfResult {
    bool ok = false;
    std::string error;  // English, for standard error
    int pages = 0;
    std::vector<ReportArea> areas;
    std::vector<ReportLabel> labels;
    std::vector<ReportLabel> header;  // the header's lines under the title, on every page
};

// Renders report (report.ok must hold) and writes it to output atomically ("-" is standard
// output). Pages are A4 portrait.
ReportPdfResult writeReportPdf(const ShiftReport& report, const std::string& output);

// The reports' page: an A4 portrait PDF at 300 dpi, titled title, painted by paint() into
// memory and then written to output atomically ("-" is standard output). paint returns
// false when painting could not start; the result then says so and nothing is written.
ReportPdfResult writeA4Pdf(const QString& title, const std::string& output,
                           const std::function<bool(QPdfWriter&, ReportPdfResult&)>& paint);

// The colours the charts use, for the page-image checks.
namespace report_colours {
inline constexpr unsigned kSeries = 0x1E50C8;        // readings and moving ranges
inline constexpr unsigned kCentre = 0x009600;        // centre lines
inline constexpr unsigned kControlLimit = 0xDC0000;  // control limits
inline constexpr unsigned kBars = 0x8CAADC;          // histogram bars
inline constexpr unsigned kSpecLimit = 0xF07800;     // ±limit on the histogram
}  // namespace report_colours

}  // namespace clocktest
