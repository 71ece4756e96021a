// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/limits/reference_registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/files/file_write.h"
#include "core/stats/gauge.h"
#include "core/text/calendar.h"
#include "core/text/number_text.h"

namespace clocktest {

namespace {

// Strips spaces and tabs alone, so a carriage return has to be removed before the call. The result
// is a view into the caller's text and lives no longer than that text; blank input gives an empty
// view.
std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Reads a number only if the whole text is one: "2.5x" stops at the x and gives nothing, as do
// empty text, "inf" and "nan". from_chars takes no leading plus, so "+2.50" has it removed first.
std::optional<double> number(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // Without this test "+-5" would lose its plus and then pass as -5.
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    double v = 0.0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

constexpr std::string_view kSerializedHeader = "; clock test reference clocks";

// The match is exact, case included, against the same captions that serializeReferenceRegistry
// writes.
std::optional<MeasureMode> unitFromText(std::string_view text) {
    for (const MeasureMode m : kAllModes)
        if (text == modeCaption(m)) return m;
    return std::nullopt;
}


}  // namespace

// The layout is fixed at ten characters, so "2027-6-30" is refused for its length before any digit
// is read.
std::optional<CivilDate> parseCivilDate(std::string_view t) {
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
    // Turns a run of digits into its value, or gives -1 at the first character that is not a
    // digit, which the range checks below then refuse.
    const auto part = [&](std::size_t at, std::size_t len) -> int {
        int v = 0;
        for (std::size_t i = at; i < at + len; ++i) {
            if (t[i] < '0' || t[i] > '9') return -1;
            v = v * 10 + (t[i] - '0');
        }
        return v;
    };
    const CivilDate d{part(0, 4), part(5, 2), part(8, 2)};
    // Year 0000 has valid digits but is refused here; the calendar lookup turns down days such as
    // 2027-02-30.
    if (d.year < 1 || !daysSinceEpoch(d.year, d.month, d.day)) return std::nullopt;
    return d;
}

// The zero padding matters: parseCivilDate accepts only two-digit months and days, so 6 has to be
// written as 06.
std::string civilDateText(const CivilDate& d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buf;
}

double ReferenceClock::deviationIn(MeasureMode mode) const { return convertDeviation(deviation, unit, mode); }
double ReferenceClock::uncertaintyIn(MeasureMode mode) const { return convertDeviation(uncertainty, unit, mode); }

// Compares exactly after trimming the argument; stored serials were trimmed when parsed. The
// pointer goes into the references vector, so adding to or moving that vector can invalidate it.
// Null means the serial is not registered.
const ReferenceClock* ReferenceRegistry::find(std::string_view serial) const {
    serial = trim(serial);
    for (const ReferenceClock& r : references)
        if (r.serial == serial) return &r;
    return nullptr;
}

namespace {

// problemLines, when given, gets each problem's line number beside it.
ReferenceRegistry parseRegistry(std::string_view bytes, std::vector<std::size_t>* problemLines) {
    ReferenceRegistry reg;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    // None and Other differ in what they report: a key before the first section is named as a
    // problem, while keys under an unknown section are passed over because its header was already
    // reported.
    enum class Section { None, Bench, Reference, Other } section = Section::None;
    // The reference being read, with what it has been given so far.
    struct Pending {
        // The line of the [reference] header, so that a missing field is reported where the
        // section starts.
        std::size_t line = 0;
        ReferenceClock clock;
        // These flags are needed because the defaults, 0.0 and PPM, are also valid values and
        // cannot show that a key was absent. Uncertainty and due date have no flag since both may
        // be left out.
        bool serial = false, deviation = false, unit = false;
    };
    std::optional<Pending> pending;
    const auto problem = [&](std::size_t line, const std::string& why) {
        reg.problems.push_back("line " + std::to_string(line) + ": " + why);
        if (problemLines) problemLines->push_back(line);
    };
    // Ends the reference being read, if there is one. It is emptied before the checks, so each way
    // out leaves nothing pending and a second call does nothing.
    const auto close = [&] {
        if (!pending) return;
        const Pending p = *pending;
        pending.reset();
        std::string missing;
        // Collects the names of absent fields: with only a serial given the text ends in "no
        // deviation, unit".
        for (const auto& [given, name] : {std::pair{p.serial, "serial"}, {p.deviation, "deviation"}, {p.unit, "unit"}})
            if (!given) missing += missing.empty() ? name : std::string(", ") + name;
        if (!missing.empty()) return problem(p.line, "reference left out: no " + missing);
        // Only references already accepted are searched, so a section left out for a missing field
        // does not block a later one with the same serial.
        if (reg.find(p.clock.serial)) return problem(p.line, "serial " + p.clock.serial + " is registered twice; the first is used");
        reg.references.push_back(p.clock);
    };

    std::size_t lineNo = 0;
    while (!bytes.empty()) {
        ++lineNo;
        const auto end = bytes.find('\n');
        // On a last line without a line feed, end is npos and substr takes all that remains.
        std::string_view line = bytes.substr(0, end);
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        // This has to come before trim, which would stop at the carriage return and leave the
        // spaces in front of it.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim(line);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            // Any header ends the reference before it, an unknown one included, so later keys
            // cannot slip into it.
            close();
            // For "[bench]" the bracket is at 6, so 5 characters from position 1 give "bench".
            // With no closing bracket the rest of the line is the name; text after a closing
            // bracket is ignored.
            const std::string_view name = trim(line.substr(1, line.find(']') == std::string_view::npos
                                                                 ? std::string_view::npos
                                                                 : line.find(']') - 1));
            if (name == "bench") {
                section = Section::Bench;
            } else if (name == "reference") {
                section = Section::Reference;
                pending = Pending{lineNo, {}, false, false, false};
            } else {
                section = Section::Other;
                problem(lineNo, "unknown section [" + std::string(name) + "], ignored up to the next section");
            }
            continue;
        }
        // Only the first '=' divides the line, so a serial may itself contain one.
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) {
            problem(lineNo, "not a key=value line, ignored");
            continue;
        }
        const std::string_view key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        const auto bad = [&](const char* what) {
            problem(lineNo, std::string(key) + ": '" + std::string(value) + "' is not " + what);
        };
        if (section == Section::Bench) {
            const auto v = number(value);
            if (key == "allowed_bias_percent") {
                if (v && *v > 0.0 && *v <= 100.0) reg.rules.allowedBiasPercent = *v;
                else bad("a percentage above 0 and up to 100; 10 is used");
            } else if (key == "check_every_hours") {
                if (v && *v > 0.0) reg.rules.checkEveryHours = *v;
                else bad("a number of hours above 0; 24 is used");
            } else {
                problem(lineNo, "unknown key " + std::string(key) + " in [bench], ignored");
            }
        } else if (section == Section::Reference && pending) {
            ReferenceClock& c = pending->clock;
            if (key == "serial") {
                // The cast keeps UTF-8 bytes of 0x80 and above from counting as negative where
                // char is signed. Control characters are refused, which also means a stored serial
                // cannot break the line it is later saved on.
                const bool printable = !value.empty() && std::all_of(value.begin(), value.end(), [](char ch) {
                    return static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F;
                });
                if (printable) {
                    c.serial = std::string(value);
                    pending->serial = true;
                } else {
                    bad("a serial number");
                }
            } else if (key == "deviation" || key == "uncertainty") {
                const auto v = number(value);
                // A refused deviation leaves its flag unset, so close() adds a second problem on
                // the header line. checkReferenceForm filters out such follow-up problems.
                if (!v || (key == "uncertainty" && *v < 0.0)) {
                    bad(key == "deviation" ? "a number" : "a number of 0 or more");
                } else if (key == "deviation") {
                    c.deviation = *v;
                    pending->deviation = true;
                } else {
                    c.uncertainty = *v;
                }
            } else if (key == "unit") {
                if (const auto m = unitFromText(value)) {
                    c.unit = *m;
                    pending->unit = true;
                } else {
                    bad("PPM, S/D or S/M");
                }
            } else if (key == "due") {
                // An empty value is valid and means no due date; serializeReferenceRegistry writes
                // "due=" for that case.
                if (value.empty()) {
                    c.due.reset();
                } else if (const auto d = parseCivilDate(value)) {
                    c.due = d;
                } else {
                    // A due date nobody can read must not make an old calibration look good.
                    bad("a date such as 2027-06-30; the reference is taken as overdue");
                    // The earliest date parseCivilDate accepts, so overdue() holds for any
                    // present-day moment while the reference itself stays registered.
                    c.due = CivilDate{1, 1, 1};
                }
            } else {
                problem(lineNo, "unknown key " + std::string(key) + " in [reference], ignored");
            }
        } else if (section == Section::None) {
            problem(lineNo, "a key outside any section, ignored");
        }
    }
    // No header follows the last reference, so it is closed here or it would be lost.
    close();
    return reg;
}

}  // namespace

ReferenceRegistry parseReferenceRegistry(std::string_view bytes) { return parseRegistry(bytes, nullptr); }

// Splits lines just as parseRegistry does, so both agree on what a comment line is.
std::size_t referenceCommentLines(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    std::size_t count = 0;
    for (bool first = true; !bytes.empty(); first = false) {
        const auto end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim(line);
        if (line.empty() || (line.front() != ';' && line.front() != '#')) continue;
        // The exemption holds for the very first line only: a freshly serialized registry counts
        // 0, but the same words further down count as a comment.
        if (first && line == kSerializedHeader) continue;
        ++count;
    }
    return count;
}

// Writes the form out as registry text, lets parseRegistry judge it, and translates each reported
// line number back to a row and field through places. Duplicate and overlong serials and fields
// with line breaks are found here directly.
ReferenceFormCheck checkReferenceForm(const ReferenceFormText& form) {
    using Field = ReferenceFormProblem::Field;
    ReferenceFormCheck check;
    // Where each field went in the text the rows make, to name a line's problem by its row.
    struct Place {
        std::size_t row;
        Field field;
        std::string value;
    };
    // The index is the line number, so places.size() must equal the number of the next line of
    // text. Each line added to text needs exactly one entry here.
    std::vector<std::optional<Place>> places(2);  // line 0 unused; line 1 is [bench]
    std::string text = "[bench]\n";
    const auto put = [&](std::size_t row, Field field, const std::string& key, const std::string& value) {
        // A line break would start a line of its own: such a field never reaches the text.
        if (value.find_first_of("\r\n") != std::string::npos) {
            // Returning before text and places are touched keeps the two in step.
            check.problems.push_back({row, field, value, 0, {}});
            return;
        }
        text += key + "=" + value + "\n";
        places.push_back(Place{row, field, value});
    };
    put(0, Field::AllowedBias, "allowed_bias_percent", form.allowedBiasPercent);
    put(0, Field::CheckEvery, "check_every_hours", form.checkEveryHours);

    // 0 marks a blank row, which works because line numbers start at 1.
    std::vector<std::size_t> sectionLine(form.rows.size(), 0);
    std::size_t given = 0;  // rows that are not blank
    for (std::size_t i = 0; i < form.rows.size(); ++i) {
        const ReferenceRowText& r = form.rows[i];
        if (trim(r.serial).empty() && trim(r.deviation).empty() && trim(r.uncertainty).empty() && trim(r.due).empty())
            continue;
        text += "[reference]\n";
        // The header belongs to no field, so its entry stays empty and its problems take the
        // separate path below.
        places.emplace_back();
        sectionLine[i] = places.size() - 1;
        ++given;
        const std::string_view serial = trim(r.serial);
        // Told even when the row has other faults (the reader would then leave it out before
        // seeing the serial twice), so one correction does not bring up the next.
        if (!serial.empty())
            for (std::size_t j = 0; j < i; ++j)
                if (sectionLine[j] && trim(form.rows[j].serial) == serial) {
                    check.problems.push_back({i, Field::Duplicate, std::string(serial), j, {}});
                    break;
                }
        // Counts characters, not bytes, by skipping UTF-8 continuation bytes: "é" is two bytes but
        // counts once.
        const auto chars = std::count_if(serial.begin(), serial.end(),
                                         [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
        if (static_cast<std::size_t>(chars) > kReferenceSerialMaxChars)
            check.problems.push_back({i, Field::SerialTooLong, r.serial, 0, {}});
        put(i, Field::Serial, "serial", r.serial);
        put(i, Field::Deviation, "deviation", r.deviation);
        // An empty uncertainty is left out because the reader would refuse it as a number; an
        // empty due date can be passed on.
        if (!trim(r.uncertainty).empty()) put(i, Field::Uncertainty, "uncertainty", r.uncertainty);
        put(i, Field::Unit, "unit", r.unit);
        put(i, Field::Due, "due", r.due);
    }

    std::vector<std::size_t> lines;
    ReferenceRegistry reg = parseRegistry(text, &lines);
    std::vector<bool> rowTold(form.rows.size(), false);
    // Problems with the bench rules carry row 0 only as a filler, so they must not mark the form's
    // first row as told.
    const auto ofRow = [](Field f) { return f != Field::AllowedBias && f != Field::CheckEvery; };
    for (const ReferenceFormProblem& p : check.problems)
        if (ofRow(p.field)) rowTold[p.row] = true;
    std::vector<std::size_t> sectionProblems;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const std::size_t line = lines[k];
        if (line < places.size() && places[line]) {
            const Place& at = *places[line];
            check.problems.push_back({at.row, at.field, at.value, 0, {}});
            if (ofRow(at.field)) rowTold[at.row] = true;
        } else {
            // Held back until every field problem is known, since only then is it clear whether
            // the row has already been told.
            sectionProblems.push_back(k);
        }
    }
    // A [reference] line's own problem is a field missing or a serial given twice, both told
    // above; anything else is named in the reader's words.
    for (const std::size_t k : sectionProblems) {
        const auto row = std::find(sectionLine.begin(), sectionLine.end(), lines[k]);
        const std::size_t i = static_cast<std::size_t>(row - sectionLine.begin());
        if (row == sectionLine.end()) check.problems.push_back({0, Field::Other, {}, 0, reg.problems[k]});
        else if (!rowTold[i]) check.problems.push_back({i, Field::Other, {}, 0, reg.problems[k]});
    }
    // The bench rules come first, then rows in form order. A stable sort keeps the order in which
    // problems were found within a row.
    std::stable_sort(check.problems.begin(), check.problems.end(),
                     [&ofRow](const ReferenceFormProblem& a, const ReferenceFormProblem& b) {
                         const bool aRules = !ofRow(a.field), bRules = !ofRow(b.field);
                         if (aRules != bRules) return aRules;
                         return !aRules && a.row < b.row;
                     });
    // On this way out the registry in the result stays at its defaults.
    if (!check.problems.empty()) return check;

    // What will be written must read back as it is, whole.
    const std::string bytes = serializeReferenceRegistry(reg);
    // The loader stops at this size, so a longer file would lose its end on the next start.
    if (bytes.size() > kReferenceMaxBytes) {
        check.problems.push_back({0, Field::TooLarge, std::to_string(bytes.size()), 0, {}});
        return check;
    }
    const ReferenceRegistry again = parseReferenceRegistry(bytes);
    if (!again.problems.empty() || again.references.size() != given)
        check.problems.push_back(
            {0, Field::Other, {}, 0, again.problems.empty() ? "the file does not read back" : again.problems.front()});
    check.registry = std::move(reg);
    return check;
}

// Values are written without escaping, so a serial must hold no line break; parseRegistry ensures
// that for what it reads. Comments from a hand-edited file are not part of the registry and do not
// come back.
std::string serializeReferenceRegistry(const ReferenceRegistry& reg) {
    std::string out = std::string(kSerializedHeader) + "\n[bench]\n";
    out += "allowed_bias_percent=" + numberText(reg.rules.allowedBiasPercent) + "\n";
    out += "check_every_hours=" + numberText(reg.rules.checkEveryHours) + "\n";
    for (const ReferenceClock& r : reg.references) {
        out += "\n[reference]\nserial=" + r.serial + "\n";
        // numberText is given a plus only for values above zero, and number() strips it again on
        // reading.
        out += "deviation=" + std::string(r.deviation > 0.0 ? "+" : "") + numberText(r.deviation) + "\n";
        out += "uncertainty=" + numberText(r.uncertainty) + "\n";
        out += "unit=" + std::string(modeCaption(r.unit)) + "\n";
        out += "due=" + (r.due ? civilDateText(*r.due) : std::string()) + "\n";
    }
    return out;
}

// Fills found and error so that they exclude each other: found is set only once the whole read has
// succeeded.
ReferenceLoad loadReferenceRegistry(const std::filesystem::path& file) {
    ReferenceLoad load;
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) load.error = file.string() + ": " + std::strerror(errno);
        return load;
    }
    struct stat st {};
    // The check is made on the open descriptor, so it concerns the very file that will be read,
    // even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        load.error = file.string() + ": not a regular file";
        ::close(fd);
        return load;
    }
    std::string bytes(kReferenceMaxBytes, '\0');
    std::size_t got = 0;
    // A read may return fewer bytes than asked for or be interrupted by a signal, so it repeats
    // until end of file or a full buffer.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // The message is built before close, which may change errno.
            load.error = file.string() + ": " + std::strerror(errno);
            ::close(fd);
            return load;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    load.found = true;
    load.registry = parseReferenceRegistry(bytes);
    load.bytes = std::move(bytes);
    // A full buffer alone proves nothing: a file of exactly 65536 bytes was read whole, so its
    // size is compared too.
    if (got == kReferenceMaxBytes && static_cast<std::size_t>(st.st_size) > kReferenceMaxBytes)
        load.registry.problems.push_back("the file is longer than 64 KiB; the rest is not read");
    return load;
}

// The text is complete in memory before the write begins; the registry's problems are not part of
// it.
int saveReferenceRegistry(const std::filesystem::path& file, const ReferenceRegistry& registry) {
    return writeWholeFile(file, serializeReferenceRegistry(registry), LinkPolicy::Follow);
}

}  // namespace clocktest
