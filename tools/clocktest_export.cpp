// SPDX-License-Identifier: GPL-3.0-or-later
// clocktest-export: readings from the measurement record as CSV, a channel's log as the
// log box's save button writes it, the unit results as CSV, the shift report as a PDF, and
// the gauge studies (Type 1, gauge R&R) as figures for scripts and as a PDF.
// Reads only; safe while the program is recording.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record/record_export.h"
#include "core/record/record_store.h"
#include "core/limits/reference_registry.h"
#include "core/report/gauge_report.h"
#include "core/report/shift_report.h"

#ifdef CLOCKTEST_WITH_REPORT
#include <QGuiApplication>

#include "shell/report/gauge_pdf.h"
#include "shell/report/report_pdf.h"
#endif

namespace {

#ifdef CLOCKTEST_WITH_REPORT
// Writes a PDF through write() and tells on standard error what went where ("what (N
// pages) written to FILE"); the exit status. Fonts need a GUI application; without a
// display it runs on the offscreen platform.
int writePdf(const std::string& output, const std::string& what, int argc, char** argv,
             const std::function<clocktest::ReportPdfResult()>& write) {
    // Qt reads QT_QPA_PLATFORM while the application object is constructed, so it has to be set
    // before that. A platform the user has chosen, or an X11 or Wayland display, leaves the
    // environment as it is.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QGuiApplication keeps references to argc and argv for its whole life. It is a local here so
    // that it outlives the write() call below, and runs that make no PDF never create one.
    QGuiApplication app(argc, argv);
    const clocktest::ReportPdfResult pdf = write();
    if (!pdf.ok) {
        std::cerr << "clocktest-export: " << pdf.error << '\n';
        return 1;
    }
    // The success line is left out when the PDF itself went to standard output; errors above are
    // told either way.
    if (output != "-")
        std::cerr << "clocktest-export: " << what << " (" << pdf.pages << (pdf.pages == 1 ? " page" : " pages")
                  << ") written to " << output << '\n';
    return 0;
}
#endif

// Printed as it stands by --help. The option names, the channel range, the study kinds and the
// exit statuses are repeated in main and its helpers, so a change in one place needs the same
// change in the other.
constexpr const char* kHelp = R"(Usage: clocktest-export [--db FILE] (--session N | --last | --from TIME --to TIME)
                        [--channel K] (--csv FILE | --log FILE | [--report FILE.pdf] [--units FILE.csv])
       clocktest-export [--db FILE] (--session N | --last | --from TIME --to TIME) [--channel K]
                        --study type1 --serial S [--tolerance T] [--references FILE]
                        ([--report FILE.pdf] [--csv FILE])
       clocktest-export [--db FILE] (--session N | --last | --from TIME --to TIME)
                        --study grr [--serial S]... [--tolerance T] [--references FILE]
                        ([--report FILE.pdf] [--csv FILE])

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
  --study type1   a Type-1 gauge study of reference clock S (--serial) on one channel:
                  every selected reading of S (on channel K when S was read on more than
                  one) at full resolution; n, mean, s, bias with its t-test, Cg = 0.2T/6s,
                  Cgk = (0.1T - |bias|)/3s. 25 readings or more
  --study grr     a crossed gauge R&R by ANOVA: each unit (every serial in the selection
                  that is not a reference clock, or those given with --serial) measured
                  the same number of times on each channel used. A trial is one placement
                  of a unit on a channel, valued by its last reading. When the design is
                  not balanced, what is missing is said and nothing is written
  --serial S      the reference clock (type1), or one unit of the R&R (may be repeated)
  --tolerance T   the tolerance width; default twice the readings' limit
  --references FILE
                  the reference clock registry (default: ./clocktest-references.ini,
                  beside the limit files)
  --report FILE   with --study: the study as a PDF in the shift report's look
  --csv FILE      with --study: the figures as name,value rows (type1: n, mean, s, bias,
                  cg, cgk; grr: ev, av, interaction, grr, pv, tv, pct_grr_tv, pct_grr_tol,
                  ndc, interaction_pooled), an empty line, then the data used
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

// For a wrong command line only: status 2 lets a script tell it from status 1, which the write
// functions return when the work itself failed.
int usage(const std::string& message) {
    std::cerr << "clocktest-export: " << message << " (see clocktest-export --help)\n";
    return 2;
}

// Builds the shift report once and makes both outputs from it, so the units CSV and the PDF show
// the same figures. The CSV is written first; if it fails, no PDF is tried, and if the PDF fails,
// the CSV already written stays.
int writeReport(const std::string& db, const clocktest::ExportSelection& sel, const std::optional<std::string>& report,
                const std::optional<std::string>& units, int argc, char** argv) {
#ifndef CLOCKTEST_WITH_REPORT
    (void)argc;
    (void)argv;
    // Asked before anything is built or written, so a run with both --report and --units does not
    // leave the CSV behind and then fail.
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
        // Counts the entries of all groups, not distinct serial numbers: a unit listed in two
        // groups adds 2.
        std::size_t count = 0;
        for (const auto& g : shift.groups) count += g.units.size();
        if (*units != "-") std::cerr << "clocktest-export: " << count << " unit results written to " << *units << '\n';
    }
#ifdef CLOCKTEST_WITH_REPORT
    // Comes last because writePdf's status becomes that of the run. The lambda delays the drawing
    // until the Qt application exists.
    if (report)
        return writePdf(*report, "report of " + std::to_string(shift.readings) + " readings", argc, argv,
                        [&] { return clocktest::writeReportPdf(shift, *report); });
#endif
    return 0;
}

// An empty result means the registry could not be loaded and the reason has been printed, so the
// caller only has to return 1.
std::optional<clocktest::ReferenceRegistry> loadReferences(const std::string& file) {
    const clocktest::ReferenceLoad load = clocktest::loadReferenceRegistry(file);
    if (!load.error.empty()) {
        std::cerr << "clocktest-export: " << load.error << '\n';
        return std::nullopt;
    }
    // Problems inside a registry that did load are warnings: they are printed with the file's name
    // and the study goes on with the entries in the registry.
    for (const std::string& p : load.registry.problems) std::cerr << "clocktest-export: " << file << ": " << p << '\n';
    return load.registry;
}

// Filled by main from the command line. An empty kind means no study was asked for, and an unset
// tolerance is passed on unset to the report builders. main also compares references with its
// default here to notice the option being used without --study.
struct StudyOptions {
    std::string kind;  // "type1" or "grr"
    std::vector<std::string> serials;
    std::optional<double> tolerance;
    std::string references = std::string(clocktest::kReferenceFileName);
};

// Computes one of the two studies, turns it into CSV bytes, then writes the requested outputs, CSV
// before PDF. Both come from the same computed report. Every refusal returns 1 before the first
// write, so a study that cannot be computed leaves existing files untouched.
int writeStudy(const std::string& db, const clocktest::ExportSelection& sel, const StudyOptions& study,
               const std::optional<std::string>& report, const std::optional<std::string>& csv, int argc, char** argv) {
#ifndef CLOCKTEST_WITH_REPORT
    (void)argc;
    (void)argv;
    if (report) {
        std::cerr << "clocktest-export: this build has no PDF report (built without Qt)\n";
        return 1;
    }
#endif
    const auto registry = loadReferences(study.references);
    if (!registry) return 1;
    std::string bytes;
    std::optional<clocktest::Type1Report> type1;
    std::optional<clocktest::GrrReport> grr;
    if (study.kind == "type1") {
        // front() needs at least one serial; main guarantees exactly one for type1 before calling.
        type1 = clocktest::buildType1Report(db, sel, study.serials.front(), *registry, study.tolerance);
        if (!type1->ok) {
            std::cerr << "clocktest-export: " << type1->error << '\n';
            return 1;
        }
        const clocktest::Type1Study& s = type1->study;
        // Too few readings and an overdue reference are warnings only: the figures are still
        // written and the status can still be 0.
        if (!s.enoughReadings)
            std::cerr << "clocktest-export: only " << s.n << " readings; a Type-1 study needs "
                      << clocktest::kType1MinReadings << '\n';
        // Reads the due date without testing it, so it relies on referenceOverdue being set only
        // for a reference that has one.
        if (type1->referenceOverdue)
            std::cerr << "clocktest-export: reference " << type1->serial << " is past its calibration due date "
                      << clocktest::civilDateText(*type1->reference.due) << '\n';
        bytes = clocktest::type1Csv(*type1);
    } else {
        grr = clocktest::buildGrrReport(db, sel, study.serials, *registry, study.tolerance);
        if (!grr->ok) {
            std::cerr << "clocktest-export: " << grr->error << '\n';
            return 1;
        }
        // Names the serials left out of the study, so the user can see why the unit count is
        // smaller than the selection suggests.
        for (const std::string& r : grr->skippedReferences)
            std::cerr << "clocktest-export: " << r << " is a reference clock, not a unit of the study\n";
        // Separate from the ok test above: here the report was built, but the design has gaps.
        // Each gap is listed so that the user knows what is missing, and the return keeps an
        // incomplete study from reaching grrCsv.
        if (!grr->study.computed) {
            std::cerr << "clocktest-export: the gauge R&R design is not balanced; nothing written. Missing:\n";
            for (const auto& gap : grr->study.gaps) std::cerr << "  " << clocktest::describeGap(gap) << '\n';
            return 1;
        }
        bytes = clocktest::grrCsv(*grr);
    }
    if (csv) {
        std::string error;
        if (!clocktest::writeFileAtomically(*csv, bytes, &error)) {
            std::cerr << "clocktest-export: " << error << '\n';
            return 1;
        }
        if (*csv != "-") std::cerr << "clocktest-export: " << study.kind << " study written to " << *csv << '\n';
    }
#ifdef CLOCKTEST_WITH_REPORT
    if (report)
        return writePdf(*report, study.kind + " study", argc, argv, [&] {
            // Exactly one of type1 and grr was filled above, so testing type1 is enough to choose
            // the writer. Both are captured by reference, which holds because writePdf calls the
            // lambda before it returns.
            return type1 ? clocktest::writeType1Pdf(*type1, *report) : clocktest::writeGrrPdf(*grr, *report);
        });
#endif
    return 0;
}

}  // namespace

// Goes over the arguments twice, first for --help and --version, then for the options. Checks on a
// single value are made while parsing, checks on combinations after the loop, since options may
// come in any order. A study, the shift report and a plain export then each take their own way
// out.
int main(int argc, char** argv) {
    using clocktest::ExportSelection;
    std::string db = clocktest::RecordStore::kFileName;
    // Unset until a selection option is seen, which is how a missing selection and two conflicting
    // ones are told apart from a valid one.
    std::optional<ExportSelection::Kind> kind;
    ExportSelection sel;
    std::optional<std::int64_t> from, to;
    std::optional<std::string> csv, log, report, units;
    StudyOptions study;

    // --help and --version win over the rest of the line, whatever is wrong with it.
    bool version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kHelp;
            return 0;
        }
        // Only noted here, so that a --help further along still wins: --version --help prints the
        // help.
        version = version || arg == "--version";
    }
    if (version) {
        std::cout << "clocktest-export " CLOCKTEST_VERSION "\n";
        return 0;
    }

    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Takes the next argument whatever it looks like, which is what lets a lone - stand for
        // standard output. An empty result means the line ended; each option words its own message
        // for that.
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        // Accepts the same kind again, because --from and --to both select TimeRange; a different
        // kind is refused, as in --session 3 --last.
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
            // The order matters: with no value, end is still null and must not be read. Empty text
            // needs its own test, since strtoll then leaves end at the terminator. 12x fails on
            // the x, and 0 on n < 1.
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
            // Exactly one character from 1 to 5, so 10 and 03 are refused; subtracting '0' turns
            // '3' into 3.
            if (!v || v->size() != 1 || (*v)[0] < '1' || (*v)[0] > '5') return usage("--channel needs 1 to 5");
            sel.channel = (*v)[0] - '0';
        } else if (arg == "--csv" || arg == "--log" || arg == "--report" || arg == "--units") {
            const auto v = value();
            if (!v) return usage(std::string(arg) + " needs a file, or - for standard output");
            (arg == "--csv" ? csv : arg == "--log" ? log : arg == "--report" ? report : units) = v;
        } else if (arg == "--study") {
            const auto v = value();
            if (!v || (*v != "type1" && *v != "grr")) return usage("--study needs type1 or grr");
            study.kind = *v;
        } else if (arg == "--serial") {
            const auto v = value();
            if (!v || v->empty()) return usage("--serial needs a serial number");
            // Repeats add up in the order given; how many are allowed depends on the study kind,
            // which may come later on the line and is checked after the loop.
            study.serials.push_back(*v);
        } else if (arg == "--tolerance") {
            const auto v = value();
            char* end = nullptr;
            const double t = v ? std::strtod(v->c_str(), &end) : 0.0;
            // strtod also accepts nan and inf. Writing !(t > 0.0) instead of t <= 0.0 catches nan,
            // for which every such comparison is false, and isfinite catches inf.
            if (!v || v->empty() || *end != '\0' || !(t > 0.0) || !std::isfinite(t))
                return usage("--tolerance needs a width above 0, such as 2 for a limit of +/-1");
            study.tolerance = t;
        } else if (arg == "--references") {
            const auto v = value();
            if (!v) return usage("--references needs a file");
            study.references = *v;
        } else {
            return usage("unknown argument '" + std::string(arg) + "'");
        }
    }
    if (!kind) return usage("say what to export: --session N, --last, or --from TIME --to TIME");
    // Either option alone sets the kind to TimeRange, so only here can it be seen that the other
    // end is missing.
    if (*kind == ExportSelection::Kind::TimeRange && (!from || !to)) return usage("--from and --to go together");
    // Every path in this block returns, so the checks after it deal with runs without a study.
    // Here --csv means the study's figures, not the readings.
    if (!study.kind.empty()) {
        if (log || units) return usage("--study writes --report FILE and/or --csv FILE only");
        if (!report && !csv) return usage("--study needs --report FILE and/or --csv FILE");
        // Two outputs on standard output would run into each other and neither could be read back.
        if (report && csv && *report == "-" && *csv == "-") return usage("--report and --csv cannot both be -");
        // grr has no such rule: it takes no serial, one or several.
        if (study.kind == "type1" && study.serials.size() != 1)
            return usage("--study type1 needs one --serial, the reference clock");
        sel.kind = *kind;
        if (from) sel.fromUtcMs = *from;
        if (to) sel.toUtcMs = *to;
        return writeStudy(db, sel, study, report, csv, argc, argv);
    }
    if (!study.serials.empty() || study.tolerance || study.references != clocktest::kReferenceFileName)
        return usage("--serial, --tolerance and --references go with --study");
    // --report and --units count as one output because they share a report. Both together give 0 +
    // 0 + 1 = 1 and pass; --csv with --units gives 2, and no output at all gives 0, and both are
    // refused.
    const int outputs = csv.has_value() + log.has_value() + (report || units);
    if (outputs != 1) return usage("give one of --csv FILE, --log FILE, or --report FILE and/or --units FILE");
    // Channel 0 stands for no channel chosen; a log belongs to a single channel, while the CSV can
    // cover all of them.
    if (log && sel.channel == 0) return usage("--log needs --channel K");
    if (report && units && *report == "-" && *units == "-") return usage("--report and --units cannot both be -");
    sel.kind = *kind;
    if (from) sel.fromUtcMs = *from;
    if (to) sel.toUtcMs = *to;
    if (report || units) return writeReport(db, sel, report, units, argc, argv);

    // With the report and units case gone and outputs equal to 1, exactly one of csv and log is
    // set, so dereferencing log when csv is unset holds here and below.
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
