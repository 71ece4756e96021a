// SPDX-License-Identifier: GPL-3.0-or-later
// The reference clock registry, and the gauge studies read from a real record file by
// clocktest-export run as a process.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>

#include <sys/stat.h>

#include <cmath>
#include <map>

#include "core/acquisition/reading_decoder.h"
#include "core/limits/reference_registry.h"
#include "core/record/past_checks.h"
#include "core/record/record_store.h"
#include "core/record/record_export.h"
#include "core/report/gauge_report.h"
#include "core/report/shift_report.h"
#include "support/record_support.h"

using namespace clocktest;
using namespace record_test;

namespace {

// Every recorded time in these tests is this instant plus an offset in milliseconds, so sessions
// an hour or a few seconds apart keep a known order and a known local day.
constexpr std::int64_t kT0 = 1797159845123;  // 2026-12-13T11:04:05.123Z, 19:04:05.123 at +08:00
// One count is 625/1024 tenths of a PPM.
constexpr double kPpmPerCount = 0.06103515625;

struct ToolRun {
    // Stays -1 when the tool did not exit by itself, for example when a signal ended it; a crash
    // therefore never looks like the exit code 1 of a refused study.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the tool in a child whose working directory is dir, so relative names such as grr.csv land
// beside the record. Output goes to files rather than pipes, so the parent can simply wait: no
// pipe buffer can fill and stall the child. args is taken by value because execv wants writable
// char pointers.
ToolRun runExport(const fs::path& dir, std::vector<std::string> args) {
    const fs::path outFile = dir / "stdout.txt", errFile = dir / "stderr.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child leaves through _exit, not exit, so it does not flush stdio buffers or run exit
        // handlers copied from the test process. Codes 120 and 121 tell a failed chdir and a
        // failed exec from the tool's own results.
        if (::chdir(dir.c_str()) != 0) ::_exit(120);
        // O_TRUNC matters because a test may run the tool twice in one directory; the second run
        // must not show the tail of the first.
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(err, 2);
        std::vector<char*> argv{const_cast<char*>(EXPORT_BINARY)};
        for (auto& a : args) argv.push_back(a.data());
        // execv finds the end of the argument list by this null pointer. The other pointers lead
        // into args, which stays alive until the exec.
        argv.push_back(nullptr);
        ::execv(EXPORT_BINARY, argv.data());
        ::_exit(121);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ToolRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readBytes(outFile);
    run.err = readBytes(errFile);
    return run;
}

// A reading as the window records it, from the frame's sign byte and count.
RecordedReading frameReading(std::int64_t utcMs, int channel, int signedCount, const std::string& serial,
                             MeasureMode mode = MeasureMode::Ppm, const std::string& limit = "20") {
    // Sign and magnitude are kept apart as in the frame: -52 becomes sign byte 0 and count 52,
    // while 0 and above get sign byte 1. The value is parsed from the shown text, so it carries
    // that text's rounding; only the count keeps full resolution. The verdict is Pass whatever the
    // limit, and tests that need another set it afterwards.
    const auto count = static_cast<std::uint16_t>(std::abs(signedCount));
    const std::string text = (signedCount < 0 ? "-" : "+") + magnitudeText(count, mode);
    return {utcMs, 480, channel, static_cast<std::uint8_t>(signedCount < 0 ? 0 : 1), count, mode, text,
            std::stod(text), limit, Verdict::Pass, serial};
}

// The name,value rows before the empty line, and the data rows after its header.
struct StudyCsv {
    std::map<std::string, std::string> figures;
    // Keeps the figures in file order, which the map loses, so tests can check the order of the
    // rows too.
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> data;
};
// Checks the byte order mark, then cuts it off so that it does not become part of the first field.
// The checks are EXPECT because the ASSERT macros return without a value and cannot be used in a
// function that returns one; at() throws if a row or field is absent.
StudyCsv readStudyCsv(std::string text) {
    EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    const auto rows = parseCsv(text.substr(3));
    StudyCsv out;
    std::size_t i = 1;  // after name,value
    EXPECT_EQ(rows.at(0), (std::vector<std::string>{"name", "value"}));
    // An empty line parses as one row with a single empty field, and that ends the figures.
    for (; i < rows.size() && rows[i] != std::vector<std::string>{""}; ++i) {
        out.names.push_back(rows[i].at(0));
        out.figures[rows[i].at(0)] = rows[i].at(1);
    }
    // Steps over the empty row and the data header. Without an empty row i is already rows.size(),
    // so the loop does not run and data stays empty.
    for (i += 2; i < rows.size(); ++i) out.data.push_back(rows[i]);
    return out;
}

// Throws on text that does not start with a number, which fails the test instead of comparing a
// made-up value.
double num(const std::string& s) { return std::stod(s); }

TEST(ReferenceRegistry, ReadsWhatAPersonWritesAndNamesWhatItCannot) {
    const std::string text =
        "\xEF\xBB\xBF; the bench's reference clocks\r\n"
        "[bench]\r\n"
        "allowed_bias_percent = 15\r\n"
        "check_every_hours=8\r\n"
        "\r\n"
        "[reference]\r\n"
        "serial= REF 0001 \r\n"
        "deviation=+2.5\r\n"
        "uncertainty=0.05\r\n"
        "unit=S/D\r\n"
        "due=2027-02-28\r\n"
        "[reference]\r\n"   // line 12: no unit, left out
        "serial=REF-2\r\n"
        "deviation=-1\r\n"
        "[reference]\r\n"   // line 15
        "serial=REF-3\r\n"
        "deviation=abc\r\n"  // line 17
        "deviation=-0.25\r\n"
        "unit=PPM\r\n"
        "due=2027-02-30\r\n"  // line 20: no such day; taken as overdue
        "colour=blue\r\n";   // line 21
    // Of the three [reference] sections two survive. A section without a unit is dropped whole and
    // reported at its header line, whereas a bad value is reported at its own line and costs only
    // that value.
    const ReferenceRegistry reg = parseReferenceRegistry(text);
    EXPECT_EQ(reg.rules.allowedBiasPercent, 15.0);
    EXPECT_EQ(reg.rules.checkEveryHours, 8.0);
    ASSERT_EQ(reg.references.size(), 2u);
    // The lookup has leading blanks and the file has blanks around the serial, yet they match; the
    // blank inside the serial is kept.
    const ReferenceClock* one = reg.find("  REF 0001");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->deviation, 2.5);
    EXPECT_EQ(one->unit, MeasureMode::SecondsPerDay);
    // One PPM of a day is 86400 s × 10⁻⁶ = 0.0864 s, so +2.5 s/d is about +28.94 PPM.
    EXPECT_NEAR(one->deviationIn(MeasureMode::Ppm), 2.5 / 0.0864, 1e-12);
    // Due on 28 February: good all that day in local time, overdue from 1 March.
    const std::int64_t feb28Late = 1803859200000 - 60000;  // 2027-02-28T23:59Z, 1 March 07:59 at +08:00
    // The same instant is judged twice: with offset 0 it is still 23:59 on the due day, with 480
    // minutes it is already the next morning.
    EXPECT_FALSE(one->overdue(feb28Late, 0));
    EXPECT_TRUE(one->overdue(feb28Late, 480));
    const ReferenceClock* three = reg.find("REF-3");
    ASSERT_NE(three, nullptr);
    // The line with abc does not block the later deviation line, whose value is taken.
    EXPECT_EQ(three->deviation, -0.25);
    // kT0 lies months before February 2027, so this can only come from the impossible date, not
    // from time having passed.
    EXPECT_TRUE(three->overdue(kT0, 480));
    EXPECT_EQ(reg.find("REF-2"), nullptr);
    const std::vector<std::string> problems = {
        "line 12: reference left out: no unit",
        "line 17: deviation: 'abc' is not a number",
        "line 20: due: '2027-02-30' is not a date such as 2027-06-30; the reference is taken as overdue",
        "line 21: unknown key colour in [reference], ignored",
    };
    // The whole list is compared, so an extra message or a change of order, which follows the
    // file's lines, also fails.
    EXPECT_EQ(reg.problems, problems);

    // What is saved reads back as it was.
    ReferenceRegistry clean = reg;
    // Removes REF-3, whose due date could not be read, so the saved text should raise no problems.
    // The copy is changed rather than reg because one still points into reg and is used below.
    clean.references.pop_back();
    clean.problems.clear();
    const ReferenceRegistry again = parseReferenceRegistry(serializeReferenceRegistry(clean));
    EXPECT_TRUE(again.problems.empty());
    ASSERT_EQ(again.references.size(), 1u);
    EXPECT_EQ(again.references[0].serial, "REF 0001");
    EXPECT_EQ(again.references[0].due, one->due);
    EXPECT_EQ(again.rules.checkEveryHours, 8.0);
}

// No file is a normal state: not found, and no error. A fifo with no writer would block an
// ordinary open for reading for ever, so the loader has to refuse it with an error, and this test
// would hang if it did not.
TEST(ReferenceRegistry, AMissingFileIsEmptyAndAFifoDoesNotHang) {
    TempDir dir;
    const ReferenceLoad none = loadReferenceRegistry(dir.path() / "nothing.ini");
    EXPECT_FALSE(none.found);
    EXPECT_TRUE(none.error.empty());
    const fs::path fifo = dir.path() / "fifo.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const ReferenceLoad blocked = loadReferenceRegistry(fifo);
    EXPECT_FALSE(blocked.found);
    EXPECT_NE(blocked.error.find("not a regular file"), std::string::npos);
}

// Gives each test a fresh directory with a registry in which REF-1 is the one registered serial,
// at +3.0 PPM. Serials such as P-1 or U1 are therefore products, and the due date lies after the
// test times.
class GaugeStudyCli : public ::testing::Test {
protected:
    void SetUp() override {
        writeBytes(dir.path() / "clocktest-references.ini",
                   "[reference]\nserial=REF-1\ndeviation=+3.0\nuncertainty=0.02\nunit=PPM\ndue=2027-06-30\n");
    }
    TempDir dir;
};

TEST_F(GaugeStudyCli, TypeOneFromTheFramesCountsNotTheShownText) {
    // 25 readings of REF-1 on channel 2: counts 52 + (i mod 5), i.e. 3.17 … 3.42 PPM, all
    // shown as "+3". The shown text would give s = 0; the frames give the real spread.
    std::vector<double> values;
    {
        // The block ends the store's life before the tool, a separate process, opens the same
        // record.
        RecordStore store(dir.path());
        ASSERT_EQ(store.open(kT0).fault, RecordFault::None);
        store.startSession(session(kT0));
        for (int i = 0; i < 25; ++i) {
            // Each count from 52 to 56 comes five times, so the mean is 54 counts or 3.2959 PPM.
            // The squared deviations sum to 50 counts², giving s = √(50/24) = 1.443 counts, about
            // 0.0881 PPM.
            const int count = 52 + i % 5;
            values.push_back(count * kPpmPerCount);
            store.append(frameReading(kT0 + i * 1000, 2, count, "REF-1"));
            store.append(frameReading(kT0 + i * 1000 + 1, 1, 200, "P-" + std::to_string(i)));
        }
        // A single reading on a second channel makes the channel ambiguous, so the first run below
        // must refuse and ask for one.
        store.append(frameReading(kT0 + 90000, 4, 50, "REF-1"));
        store.commit();
    }
    double mean = 0.0;
    for (const double v : values) mean += v / 25.0;
    double squares = 0.0;
    for (const double v : values) squares += (v - mean) * (v - mean);
    // The sample deviation divides by n - 1 = 24, the bias is taken from the registered +3.0, and
    // the tolerance is the full width of the ±20 limit.
    const double s = std::sqrt(squares / 24.0), bias = mean - 3.0, tol = 40.0;

    ToolRun run = runExport(dir.path(), {"--last", "--study", "type1", "--serial", "REF-1", "--csv", "-"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("REF-1 was read on channels 2, 4; choose one with --channel"), std::string::npos) << run.err;

    run = runExport(dir.path(),
                    {"--last", "--channel", "2", "--study", "type1", "--serial", "REF-1", "--csv", "-"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // With "-" as the file name the CSV goes to standard output, so it is read from the captured
    // text.
    const StudyCsv csv = readStudyCsv(run.out);
    EXPECT_EQ(csv.names, (std::vector<std::string>{"n", "mean", "s", "bias", "cg", "cgk"}));
    EXPECT_EQ(csv.figures.at("n"), "25");
    EXPECT_NEAR(num(csv.figures.at("mean")), mean, 1e-12);
    EXPECT_NEAR(num(csv.figures.at("s")), s, 1e-12);
    EXPECT_NEAR(num(csv.figures.at("bias")), bias, 1e-12);
    // With s near 0.0881 and a bias near 0.296, cg is 8 / 0.5286, about 15.1, and cgk is 3.704 /
    // 0.2643, about 14.0.
    EXPECT_NEAR(num(csv.figures.at("cg")), 0.2 * tol / (6 * s), 1e-9);
    EXPECT_NEAR(num(csv.figures.at("cgk")), (0.1 * tol - std::abs(bias)) / (3 * s), 1e-9);
    // The products on channel 1 and the reference's visit to channel 4 are left out: 25 of the 51
    // recorded readings remain.
    ASSERT_EQ(csv.data.size(), 25u);
    EXPECT_EQ(csv.data[0].at(4), "REF-1");
    EXPECT_EQ(csv.data[0].at(6), "+3");
    EXPECT_EQ(csv.data[0].at(7), "3.173828125");  // 52 counts

    // A serial that is not registered is no reference.
    run = runExport(dir.path(), {"--last", "--study", "type1", "--serial", "P-1", "--csv", "-"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("'P-1' is not a registered reference clock"), std::string::npos);
}

// The hand-worked table of gauge_test (five units, two channels, two trials), in counts
// of 16: every value is n × 16 × 0.06103515625 = n × 0.9765625 PPM.
const int kCells[5][2][2] = {{{1, 3}, {2, 4}}, {{5, 7}, {8, 8}}, {{9, 9}, {10, 12}}, {{3, 3}, {4, 6}}, {{6, 8}, {6, 6}}};

// Records the table as two full rounds over the units, so that each unit leaves a channel and
// comes back for its second trial. That return is what makes two placements; two trials recorded
// back to back would be one run of the same serial.
void recordGrr(const fs::path& dir, bool dropOne) {
    RecordStore store(dir);
    ASSERT_EQ(store.open(kT0).fault, RecordFault::None);
    store.startSession(session(kT0));
    std::int64_t t = kT0;
    for (int trial = 0; trial < 2; ++trial) {
        for (int unit = 0; unit < 5; ++unit) {
            for (int ch = 1; ch <= 2; ++ch) {
                // Leaves out U2's second trial on channel 2, the smallest gap that unbalances the
                // design.
                if (dropOne && trial == 1 && unit == 1 && ch == 2) continue;
                const std::string serial = "U" + std::to_string(unit + 1);
                // A placement settles first: only its last reading values the trial.
                store.append(frameReading(t += 1000, ch, 999, serial));
                // The table is indexed by unit, channel - 1 and trial: U1 on channel 1 in the
                // second round is 3, so 48 counts or 2.9296875 PPM. The 999 counts just before are
                // about 61 PPM, far enough off to upset every figure if they were used.
                store.append(frameReading(t += 1000, ch, 16 * kCells[unit][ch - 1][trial], serial));
            }
        }
        // Between the rounds the reference visits channel 1, and channel 2 goes without
        // a serial for a while.
        store.append(frameReading(t += 1000, 1, 49, "REF-1"));
        store.append(frameReading(t += 1000, 2, 5, ""));
    }
    store.commit();
}

TEST_F(GaugeStudyCli, GrrTrialsArePlacementsValuedByTheirLastReading) {
    recordGrr(dir.path(), false);
    const ToolRun run = runExport(dir.path(), {"--last", "--study", "grr", "--csv", "grr.csv"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The reference is set aside with a notice, and the study still succeeds.
    EXPECT_NE(run.err.find("REF-1 is a reference clock, not a unit of the study"), std::string::npos);
    const StudyCsv csv = readStudyCsv(readBytes(dir.path() / "grr.csv"));
    EXPECT_EQ(csv.names, (std::vector<std::string>{"ev", "av", "interaction", "grr", "pv", "tv", "pct_grr_tv",
                                                   "pct_grr_tol", "ndc", "interaction_pooled"}));
    // The hand-worked figures scaled by 0.9765625; T = 40 from the limit 20.
    const double k = 0.9765625;
    // In table units the interaction has a sum of squares of 6.8 on 4 degrees of freedom and the
    // repeatability 12 on 10. F is only 1.7 / 1.2 = 1.42, so the two are pooled: 18.8 / 14 = 47/35
    // is the variance behind ev, and the separate interaction figure is 0.
    EXPECT_NEAR(num(csv.figures.at("ev")), k * std::sqrt(47.0 / 35.0), 1e-12);
    EXPECT_NEAR(num(csv.figures.at("av")), k * std::sqrt(205.0 / 350.0), 1e-12);
    EXPECT_EQ(csv.figures.at("interaction"), "0");
    EXPECT_NEAR(num(csv.figures.at("grr")), k * std::sqrt(675.0 / 350.0), 1e-12);
    EXPECT_NEAR(num(csv.figures.at("pv")), k * std::sqrt(1125.5 / 140.0), 1e-12);
    EXPECT_NEAR(num(csv.figures.at("pct_grr_tv")), 100.0 * std::sqrt(675.0 / 3488.75), 1e-9);
    EXPECT_NEAR(num(csv.figures.at("pct_grr_tol")), 600.0 * k * std::sqrt(675.0 / 350.0) / 40.0, 1e-9);
    // 1.41 × pv / grr is about 2.88 and is cut down to a whole number, not rounded.
    EXPECT_EQ(csv.figures.at("ndc"), "2");
    EXPECT_EQ(csv.figures.at("interaction_pooled"), "1");
    // Five units, two channels and two trials make 20 placements out of 40 unit readings. In the
    // row checked below, columns 4 and 5 are compared with themselves, so their content is left
    // open.
    ASSERT_EQ(csv.data.size(), 20u);
    // U1 on channel 1, its second placement: 2 readings, valued 3 × 0.9765625.
    EXPECT_EQ(csv.data[1], (std::vector<std::string>{"U1", "1", "2", "2", csv.data[1][4], csv.data[1][5], "PPM",
                                                     "2.9296875"}));
}

TEST_F(GaugeStudyCli, AnUnbalancedDesignIsToldAndNothingWritten) {
    recordGrr(dir.path(), true);
    const ToolRun run = runExport(dir.path(), {"--last", "--study", "grr", "--csv", "grr.csv"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("unit U2 on channel 2: 1 of 2 trials"), std::string::npos) << run.err;
    // The refusal must leave no file behind that could pass for a finished study.
    EXPECT_FALSE(fs::exists(dir.path() / "grr.csv"));
}

}  // namespace

#ifdef EXPORT_HAS_PDF
// The page text as poppler reads it.
std::string pdfText(const fs::path& pdf) {
    const fs::path txt = pdf.string() + ".txt";
    // -layout keeps text that shares a line on the page together, so the phrases searched for are
    // not split up.
    const std::string cmd = "pdftotext -layout '" + pdf.string() + "' '" + txt.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return readBytes(txt);
}

TEST_F(GaugeStudyCli, PdfsSayTheVerdict) {
    recordGrr(dir.path(), false);
    ToolRun run = runExport(dir.path(), {"--last", "--study", "grr", "--report", "grr.pdf"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string text = pdfText(dir.path() / "grr.pdf");
    EXPECT_NE(text.find("5 件 × 2 个通道 × 2 次"), std::string::npos) << text;
    EXPECT_NE(text.find("ndc = 2"), std::string::npos) << text;
    // 100 × √(675 / 3488.75) = 43.99, above the customary 30 % ceiling, hence the "not acceptable"
    // wording expected next.
    EXPECT_NE(text.find("43.99%"), std::string::npos) << text;
    EXPECT_NE(text.find("不可接受"), std::string::npos) << text;
    EXPECT_NE(text.find("已并入重复性"), std::string::npos) << text;

    // Too few readings of the reference: the figures, and no verdict of capability.
    {
        // Adds a later session to the same record, so --last now means this one. Here REF-1 was
        // read on channel 3 alone and no --channel is needed, although the earlier session has it
        // on channel 1.
        RecordStore store(dir.path());
        ASSERT_EQ(store.open(kT0 + 3600000).fault, RecordFault::None);
        store.startSession(session(kT0 + 3600000));
        for (int i = 0; i < 10; ++i) store.append(frameReading(kT0 + 3600000 + i * 1000, 3, 50 + i % 3, "REF-1"));
        store.commit();
    }
    run = runExport(dir.path(), {"--last", "--study", "type1", "--serial", "REF-1", "--report", "t1.pdf"});
    // Too few readings is a warning, not a failure: the report is still written.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("only 10 readings; a Type-1 study needs 25"), std::string::npos) << run.err;
    text = pdfText(dir.path() / "t1.pdf");
    EXPECT_NE(text.find("参考钟 REF-1，通道3"), std::string::npos) << text;
    EXPECT_NE(text.find("读数不足 25 个"), std::string::npos) << text;
}
#endif

namespace {

TEST(ShiftReportChecks, ReferenceReadingsStayOutOfYieldAndUnitsAndFlaggedOnesAreCounted) {
    TempDir dir;
    {
        RecordStore store(dir.path());
        ASSERT_EQ(store.open(kT0).fault, RecordFault::None);
        store.startSession(session(kT0));
        // 60 counts are 3.662 PPM, 0.66 above REF-1's +3.0, which is the bias set below. Flag and
        // bias are filled in by hand, as no verifier runs here.
        RecordedReading check = frameReading(kT0, 2, 60, "REF-1");
        check.benchFlag = BenchFlag::CheckFail;
        check.checkBias = 0.66;
        RecordedReading failedRef = check;
        failedRef.verdict = Verdict::Fail;  // a reference outside the limit fails no product
        failedRef.utcMs += 1;
        store.append(check);
        store.append(failedRef);
        RecordedReading after = frameReading(kT0 + 1000, 2, 100, "P-1");
        after.benchFlag = BenchFlag::AfterFailedCheck;
        store.append(after);
        store.append(frameReading(kT0 + 2000, 1, 100, "P-2"));
        store.commit();
    }
    ExportSelection last;
    last.kind = ExportSelection::Kind::LastSession;
    const ShiftReport r = buildShiftReport(dir.path() / RecordStore::kFileName, last);
    ASSERT_TRUE(r.ok) << r.error;
    // Four readings are stored, but only the two products count; the checks are tallied apart, so
    // the reference's Fail does not reach the fail total.
    EXPECT_EQ(r.readings, 2u);
    EXPECT_EQ(r.checkReadings, 2u);
    ASSERT_EQ(r.groups.size(), 1u);
    const ReportGroup& g = r.groups[0];
    EXPECT_EQ(g.total().readings, 2u);
    EXPECT_EQ(g.total().fail, 0u);
    EXPECT_EQ(g.total().flagged, 1u);
    // Channels are listed from 1, so index 1 is channel 2, where P-1 was read after the failed
    // check.
    EXPECT_EQ(g.channels[1].channel, 2);
    EXPECT_EQ(g.channels[1].flagged, 1u);
    ASSERT_EQ(g.units.size(), 2u);
    EXPECT_EQ(g.units[0].serial, "P-1");

    // The readings CSV carries each reading's flag and a check's bias.
    ASSERT_TRUE(exportCsv(dir.path() / RecordStore::kFileName, last, (dir.path() / "r.csv").string()).ok);
    const auto rows = parseCsv(readBytes(dir.path() / "r.csv").substr(3));
    // A header and all four readings: unlike the report, the CSV keeps the reference checks as
    // rows.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0][14], "bench_flag");
    EXPECT_EQ(rows[0][15], "check_bias");
    EXPECT_EQ((std::vector<std::string>{rows[1][14], rows[1][15]}), (std::vector<std::string>{"check_fail", "0.66"}));
    EXPECT_EQ((std::vector<std::string>{rows[3][14], rows[3][15]}), (std::vector<std::string>{"after_failed_check", ""}));
    EXPECT_EQ((std::vector<std::string>{rows[4][14], rows[4][15]}), (std::vector<std::string>{"", ""}));
}

TEST(ShiftReportChecks, ARecordFromBeforeTheChecksStillExports) {
    // A layout-4 file, as the window left it before this version: no flag columns.
    TempDir dir;
    {
        RecordStore store(dir.path());
        ASSERT_EQ(store.open(kT0).fault, RecordFault::None);
        store.startSession(session(kT0));
        store.append(frameReading(kT0, 1, 100, "P-1"));
        store.commit();
    }
    {
        Db db(dir.path() / RecordStore::kFileName, false);
        // The index goes first because SQLite refuses to drop a column that an index still uses.
        // The version number is set back as well, so that the file declares the layout it now has.
        db.exec("DROP INDEX readings_checks; "
                "ALTER TABLE readings DROP COLUMN check_bias; ALTER TABLE readings DROP COLUMN bench_flag; "
                "PRAGMA user_version = 4;");
    }
    ExportSelection last;
    last.kind = ExportSelection::Kind::LastSession;
    const ShiftReport r = buildShiftReport(dir.path() / RecordStore::kFileName, last);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.readings, 1u);
    const ExportResult csv = exportCsv(dir.path() / RecordStore::kFileName, last, (dir.path() / "r.csv").string());
    ASSERT_TRUE(csv.ok) << csv.error;
    // The missing columns must not stop the export: the row ends in the serial, two empty fields
    // and 0.
    EXPECT_NE(readBytes(dir.path() / "r.csv").find(",P-1,,,0\r\n"), std::string::npos);
}

TEST(BenchCheckHistory, EachChannelsLastCheckAndLastPassComeBackFromTheRecord) {
    // Two sessions: channel 2 passes, then fails in the second; channel 4 passes and is
    // read again by a product unit; channel 1 only ever reads products.
    TempDir dir;
    // REF-1 is due on the very day of the readings, to test the edge of overdue. There is no
    // [bench] section, so the default allowed bias applies.
    const ReferenceRegistry registry = parseReferenceRegistry(
        "[reference]\nserial=REF-1\ndeviation=+3.0\nunit=PPM\ndue=2026-12-13\n"
        "[reference]\nserial=REF-2\ndeviation=0\nunit=PPM\ndue=2099-12-31\n");
    const auto check = [](std::int64_t t, int channel, int count, const char* serial, BenchFlag flag, double bias) {
        RecordedReading r = frameReading(t, channel, count, serial);
        r.benchFlag = flag;
        r.checkBias = bias;
        return r;
    };
    {
        RecordStore store(dir.path());
        ASSERT_EQ(store.open(kT0).fault, RecordFault::None);
        store.startSession(session(kT0));
        store.append(check(kT0, 2, 49, "REF-1", BenchFlag::CheckPass, -0.01));
        store.append(check(kT0 + 1000, 4, 3, "REF-2", BenchFlag::CheckPass, 0.18));
        store.append(frameReading(kT0 + 2000, 1, 100, "P-1"));
        // Closing the first session makes the history span two, so a reader that looked only at
        // the last one would miss both passes.
        store.endSession(kT0 + 3000);
        store.startSession(session(kT0 + 10000));
        store.append(check(kT0 + 11000, 2, 131, "REF-1", BenchFlag::CheckFail, 4.98));
        // A later product reading on channel 4 must not displace that channel's last check.
        RecordedReading product = frameReading(kT0 + 12000, 4, 100, "P-4");
        product.benchFlag = BenchFlag::None;
        store.append(product);
        store.commit();
    }
    const PastChecks past = readPastChecks(dir.path() / RecordStore::kFileName, registry);
    ASSERT_TRUE(past.ok) << past.error;
    // Both arrays are indexed by channel - 1, and a channel that never had a check holds no value.
    EXPECT_FALSE(past.last[0]);
    EXPECT_FALSE(past.lastPass[0]);
    ASSERT_TRUE(past.last[1]);
    EXPECT_FALSE(past.last[1]->pass);
    EXPECT_EQ(past.last[1]->time.utcMs, kT0 + 11000);
    EXPECT_EQ(past.last[1]->reference, "REF-1");
    // The bias comes from the record and is not worked out again: 131 counts against +3.0 would
    // give 4.9956.
    EXPECT_DOUBLE_EQ(past.last[1]->bias, 4.98);
    EXPECT_NEAR(past.last[1]->allowed, 4.0, 1e-9);  // 10 % of 2 × 20 PPM
    EXPECT_FALSE(past.last[1]->referenceOverdue);   // due that local day (19:04 at +08:00)
    // The later failure does not erase the earlier pass; the two are looked up separately.
    ASSERT_TRUE(past.lastPass[1]);
    EXPECT_EQ(past.lastPass[1]->utcMs, kT0);
    EXPECT_EQ(past.lastPass[1]->utcOffsetMin, 480);
    ASSERT_TRUE(past.last[3]);
    EXPECT_TRUE(past.last[3]->pass);
    EXPECT_EQ(past.lastPass[3]->utcMs, kT0 + 1000);

    // The verifier takes them up; a check made since the read began stays.
    BenchVerifier v;
    v.setRegistry(registry);
    // 9.0 PPM against REF-2's deviation of 0 exceeds the allowed 4.0. The reading is made before
    // the past is restored, so restoring must not put the older pass back over it.
    v.reading(4, "REF-2", MeasureMode::Ppm, "20", 9.0, {kT0 + 20000, 480});  // fails, after the record's pass
    restorePastChecks(v, past);
    EXPECT_EQ(v.status(2, kT0 + 13000).state, ChannelCheckState::Failed);
    EXPECT_EQ(checkStatusText(v.status(2, kT0 + 13000)), "校验未通过（偏差 +4.98，允许 ±4.00）");
    EXPECT_EQ(v.status(4, kT0 + 21000).state, ChannelCheckState::Failed);
    // A channel with no check at all counts as overdue, not as passed.
    EXPECT_EQ(v.status(1, kT0 + 13000).state, ChannelCheckState::Overdue);

    // SQLite finds them through the checks' index, not by reading every reading.
    Db db(dir.path() / RecordStore::kFileName);
    // The plan is asked for the statement as spelt here. The IN term does not change which rows
    // match, since the equality beside it is narrower.
    const auto rows = db.rows("EXPLAIN QUERY PLAN SELECT utc_ms FROM readings "
                              "WHERE bench_flag IN ('check_pass', 'check_fail') AND bench_flag = 'check_pass' "
                              "AND channel = 2 ORDER BY utc_ms DESC, session DESC, seq DESC LIMIT 1");
    std::string details;
    // The last column of each plan row is SQLite's description of the step, which names the index
    // it uses.
    for (const auto& r : rows) details += r.back() + "\n";
    EXPECT_NE(details.find("readings_checks"), std::string::npos) << details;
}

TEST(BenchCheckHistory, ARecordWithoutChecksOrWithoutAFileHasNoPast) {
    TempDir dir;
    const ReferenceRegistry registry = parseReferenceRegistry("[reference]\nserial=REF-1\ndeviation=0\nunit=PPM\n");
    // The directory is still empty, so a record that does not exist yet is a valid, empty past.
    const PastChecks none = readPastChecks(dir.path() / RecordStore::kFileName, registry);
    EXPECT_TRUE(none.ok) << none.error;
    for (const auto& c : none.last) EXPECT_FALSE(c);
    // A file that is not a record is told, not taken for an empty past.
    writeBytes(dir.path() / RecordStore::kFileName, std::string(4096, 'x'));
    // The bytes lack the header of an SQLite database, so the read must report failure; otherwise
    // a damaged record would look like channels that were never checked.
    const PastChecks bad = readPastChecks(dir.path() / RecordStore::kFileName, registry);
    EXPECT_FALSE(bad.ok);
    EXPECT_FALSE(bad.error.empty());
}

}  // namespace
