// SPDX-License-Identifier: GPL-3.0-or-later
// clocktest-export: readings from the measurement record as CSV, a channel's log as the
// log box's save button writes it, the unit results as CSV and the shift report as a PDF.
// Reads only; safe while the program is recording.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "core/record/record_export.h"
#include "core/record/record_store.h"
#include "core/report/shift_report.h"

#ifdef CLOCKTEST_WITH_REPORT
#include <QGuiApplication>

#include "shell/report/report_pdf.h"
#endif

namespace {

constexpr const char* kHelp = R"(Usage: clocktest-export [--db FILE] (--session N | --last | --from TIME --to TIME)
                        [--channel K] (--csv FILE | --log FILE | [--report FILE.pdf] [--units FILE.csv])

Writes readings, unit results or the shift report from clocktest's measurement record.

  --db FILE       the record file (default: ./clocktest-records.sqlite, the program's
                  working directory; ~/.local/share/clocktest for the installed program)
  --session N     the readings of session N (the sessions table's id)
  --last          the readings of the latest session
  --from TIME --to TIME
                  the readings judged from TIME to TIME, both included, of any session
  --channel K     only channel K (1 to 5); default all channels for --csv
  --csv FILE      CSV, UTF-8 with a byte-order mark, one row per reading, every column of
                  the record and local_time as 2026-12-13T19:04:05.123+08:00
  --log FILE      channel K's log as GBK text with CR LF, as the save button writes it;
                  needs --channel. For a session: what the log box showed at the session's
                  end (a log restored at start and a clear included). For a time range: the
                  channel's lines in the range
  --units FILE    one row per unit (serial number) and per mode and limit text: the
                  channels, readings, PASS, FAIL, first and last local time, min, max,
                  mean and the unit's verdict (that of its last reading); CSV as above
  --report FILE   the shift report as a PDF: per mode and limit text, per channel and in
                  total the readings, PASS, FAIL, yield, mean, standard deviation, Cp,
                  Cpk, Pp, Ppk, an individuals and moving-range chart with its control
                  limits, a histogram with the limits, and the units. --report and --units
                  may be given together
  FILE            "-" is standard output; otherwise the file is replaced whole, never left
                  half written
  -h, --help      print this text and exit
  --version       print the version and exit

TIME is one of
  2026-12-13                         midnight, local time on this computer
  2026-12-13T19:04  2026-12-13T19:04:05  2026-12-13T19:04:05.123
                                     local time on this computer ("T" or a space)
  any of those followed by Z, +08:00, +0800 or +08 (or - …)
                                     that time at that offset from UTC

Exit status: 0 when the file was written, 1 on an error (said on standard error),
2 on a wrong command line.
)";

int usage(const std::string& message) {
    std::cerr << "clocktest-export: " << message << " (see clocktest-export --help)\n";
    return 2;
}

int writeReport(const std::string& db, const clocktest::ExportSelection& sel, const std::optional<std::string>& report,
                const std::optional<std::string>& units, int argc, char** argv) {
#ifndef CLOCKTEST_WITH_REPORT
    (void)argc;
    (void)argv;
    if (report) {
        std::cerr << "clocktest-export: this build has no PDF report (built without Qt)\n";
        return 1;
    }
#endif
    const clocktest::ShiftReport shift = clocktest::buildShiftReport(db, sel);
    if (!shift.ok) {
        std::cerr << "clocktest-export: " << shift.error << '\n';
        return 1;
    }
    if (units) {
        std::string error;
        if (!clocktest::writeFileAtomically(*units, clocktest::unitsCsv(shift), &error)) {
            std::cerr << "clocktest-export: " << error << '\n';
            return 1;
        }
        std::size_t count = 0;
        for (const auto& g : shift.groups) count += g.units.size();
        if (*units != "-") std::cerr << "clocktest-export: " << count << " unit results written to " << *units << '\n';
    }
#ifdef CLOCKTEST_WITH_REPORT
    if (report) {
        // Fonts need a GUI application; without a display it runs on the offscreen platform.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
            qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        const clocktest::ReportPdfResult pdf = clocktest::writeReportPdf(shift, *report);
        if (!pdf.ok) {
            std::cerr << "clocktest-export: " << pdf.error << '\n';
            return 1;
        }
        if (*report != "-")
            std::cerr << "clocktest-export: report of " << shift.readings << " readings (" << pdf.pages
                      << (pdf.pages == 1 ? " page" : " pages") << ") written to " << *report << '\n';
    }
#endif
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using clocktest::ExportSelection;
    std::string db = clocktest::RecordStore::kFileName;
    std::optional<ExportSelection::Kind> kind;
    ExportSelection sel;
    std::optional<std::int64_t> from, to;
    std::optional<std::string> csv, log, report, units;

    // --help and --version win over the rest of the line, whatever is wrong with it.
    bool version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kHelp;
            return 0;
        }
        version = version || arg == "--version";
    }
    if (version) {
        std::cout << "clocktest-export " CLOCKTEST_VERSION "\n";
        return 0;
    }

    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        const auto selectKind = [&](ExportSelection::Kind k) {
            if (kind && *kind != k) return false;
            kind = k;
            return true;
        };
        if (arg == "--db") {
            const auto v = value();
            if (!v) return usage("--db needs a file");
            db = *v;
        } else if (arg == "--session") {
            const auto v = value();
            char* end = nullptr;
            const long long n = v ? std::strtoll(v->c_str(), &end, 10) : 0;
            if (!v || v->empty() || *end != '\0' || n < 1) return usage("--session needs a session number");
            if (!selectKind(ExportSelection::Kind::Session)) return usage("give one of --session, --last, --from/--to");
            sel.session = n;
        } else if (arg == "--last") {
            if (!selectKind(ExportSelection::Kind::LastSession))
                return usage("give one of --session, --last, --from/--to");
        } else if (arg == "--from" || arg == "--to") {
            const auto v = value();
            const auto t = v ? clocktest::parseTimeText(*v) : std::nullopt;
            if (!t) return usage(std::string(arg) + " needs a time such as 2026-12-13T19:04:05 (see --help)");
            if (!selectKind(ExportSelection::Kind::TimeRange))
                return usage("give one of --session, --last, --from/--to");
            (arg == "--from" ? from : to) = t;
        } else if (arg == "--channel") {
            const auto v = value();
            if (!v || v->size() != 1 || (*v)[0] < '1' || (*v)[0] > '5') return usage("--channel needs 1 to 5");
            sel.channel = (*v)[0] - '0';
        } else if (arg == "--csv" || arg == "--log" || arg == "--report" || arg == "--units") {
            const auto v = value();
            if (!v) return usage(std::string(arg) + " needs a file, or - for standard output");
            (arg == "--csv" ? csv : arg == "--log" ? log : arg == "--report" ? report : units) = v;
        } else {
            return usage("unknown argument '" + std::string(arg) + "'");
        }
    }
    if (!kind) return usage("say what to export: --session N, --last, or --from TIME --to TIME");
    if (*kind == ExportSelection::Kind::TimeRange && (!from || !to)) return usage("--from and --to go together");
    const int outputs = csv.has_value() + log.has_value() + (report || units);
    if (outputs != 1) return usage("give one of --csv FILE, --log FILE, or --report FILE and/or --units FILE");
    if (log && sel.channel == 0) return usage("--log needs --channel K");
    if (report && units && *report == "-" && *units == "-") return usage("--report and --units cannot both be -");
    sel.kind = *kind;
    if (from) sel.fromUtcMs = *from;
    if (to) sel.toUtcMs = *to;
    if (report || units) return writeReport(db, sel, report, units, argc, argv);

    const auto result = csv ? clocktest::exportCsv(db, sel, *csv) : clocktest::exportLog(db, sel, *log);
    if (!result.ok) {
        std::cerr << "clocktest-export: " << result.error << '\n';
        return 1;
    }
    const std::string& out = csv ? *csv : *log;
    if (out != "-")
        std::cerr << "clocktest-export: " << result.readings << (csv ? " readings" : " log lines") << " written to "
                  << out << '\n';
    return 0;
}
