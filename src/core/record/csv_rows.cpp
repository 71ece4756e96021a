// SPDX-License-Identifier: GPL-3.0-or-later
// The readings' CSV rows (csv_rows.h).
#include "core/record/csv_rows.h"

#include <utility>

#include "core/text/calendar.h"
#include "core/text/number_text.h"

namespace clocktest {

void appendCsvField(std::string& row, std::string_view field, CsvColumn column) { row += csvCell(field, column); }

void appendCsvRow(std::string& row, const CsvReading& r) {
    if (r.session) appendNumber(row, *r.session);
    row += ',';
    if (r.seq) appendNumber(row, *r.seq);
    row += ',';
    appendNumber(row, r.utcMs);
    row += ',';
    row += isoLocalTime(r.utcMs, r.utcOffsetMin);
    for (const int n : {r.utcOffsetMin, r.channel, r.signByte, r.count}) {
        row += ',';
        appendNumber(row, n);
    }
    // The reading's text and its limit are numbers a spreadsheet should sum; anything
    // else in them, and every free-text column, is kept from being a formula.
    const std::pair<std::string_view, CsvColumn> before[] = {{r.mode, CsvColumn::Text}, {r.text, CsvColumn::Number}};
    for (const auto& [field, column] : before) {
        row += ',';
        appendCsvField(row, field, column);
    }
    row += ',';
    appendNumber(row, r.value);
    const std::pair<std::string_view, CsvColumn> after[] = {{r.limitText, CsvColumn::Number},
                                                            {r.verdict, CsvColumn::Text},
                                                            {r.unitSerial, CsvColumn::Text},
                                                            {r.benchFlag, CsvColumn::Text}};
    for (const auto& [field, column] : after) {
        row += ',';
        appendCsvField(row, field, column);
    }
    row += ',';
    if (r.checkBias) appendNumber(row, *r.checkBias);
    row += r.backlog ? ",1\r\n" : ",0\r\n";
}

}  // namespace clocktest
