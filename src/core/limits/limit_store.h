// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "core/acquisition/measure_mode.h"

namespace clocktest {

// Limit record files
// ------------------
// Each mode keeps its limit between runs in a file in the working directory:
//
//   sx00.edb   PPM
//   sx01.edb   S/D
//   sx02.edb   S/M
//   sxx.edb    the mode and limit saved last (written on every save, never loaded)
//
// The program only opens a file that already exists as a regular file (a symbolic link to
// such a file counts as the file); it never creates one. Loading needs only the right to
// read it, so a bench can lock its limits (mode 0444, or files owned by another user) and
// still have them shown and judged; saving needs the right to read and write it.
//
// Every file is UTF-8 text in INI style holding one record of two fields:
//
//   ; clock test limit record
//   [record]
//   field1=S/D
//   field2=1.7
//
//   field1   caption of the mode's radio: "PPM", "S/D" or "S/M" (not used when loading)
//   field2   the limit exactly as typed into the limit box, e.g. "20", "0.5", " 1.7 "
//
// A value is everything after the first '=' up to the end of its line, spaces included.
// Inside a value a backslash is written \\, a carriage return \r and a line feed \n, so
// any text survives; any other backslash is read as it stands.
//
// Reading is lenient: a UTF-8 byte order mark at the start is skipped, and UTF-16 text
// with a byte order mark (little or big endian) is read as well; lines may end in LF or
// CR LF, or in a bare CR when the file holds no LF at all; spaces and tabs around a key and around a [section] line are ignored;
// only keys in the [record] section count; comment lines (';' or '#') and any other
// unknown lines are ignored; a key given twice keeps its last value; a missing field
// reads as empty text. Only the first 64 KiB of a file are read; when a file is longer,
// the line cut at that point is dropped.
//
// A save never rewrites a file in place: the record goes to a temporary file beside the
// real file (symbolic links resolved, so a link stays a link), which is synced to disk
// and renamed over it with the old permission bits. A crash mid-save leaves either the
// old record or the new one, and the temporary file ".sx01.edb.XXXXXX" it may leave is
// removed by the next save of that file.

struct LimitRecord {
    std::string field1;  // mode caption
    std::string field2;  // limit text

    friend bool operator==(const LimitRecord&, const LimitRecord&) = default;
};

std::string serializeLimitRecord(const LimitRecord& record);
// Never throws; what cannot be read comes back as empty fields.
LimitRecord parseLimitRecord(std::string_view bytes);

// What the limit store and the mode selector need from the window.
class SettingsHost {
public:
    virtual ~SettingsHost() = default;
    virtual RadioStates radios() const = 0;
    virtual void setRadioChecked(MeasureMode mode, bool checked) = 0;
    // All six unit labels: the five channels', then the limit's.
    virtual void setUnitText(std::string_view unit) = 0;
    virtual std::string limitText() const = 0;
    virtual void setLimitText(const std::string& text) = 0;
};

enum class LoadOutcome { NoMode, Loaded, NotOpened };

// What a save did with one file. NotOpened (missing, not a regular file, not writable) and
// WriteFailed (disk full, read-only folder and the like, which leave the old file as it
// was) are both told to the user with that file's save message.
enum class SaveOutcome { NotAttempted, NotOpened, Written, WriteFailed };

struct SaveResult {
    SaveOutcome modeFile = SaveOutcome::NotAttempted;  // NotAttempted when no mode is checked
    SaveOutcome settingsFile = SaveOutcome::NotAttempted;

    friend bool operator==(const SaveResult&, const SaveResult&) = default;
};

// What the user is told, in the program's own words: "" when a load needs no word, and
// one text per file a save did not write, in the order the files were tried.
std::string loadNotice(LoadOutcome outcome, std::optional<MeasureMode> mode);
std::vector<std::string> saveNotices(const SaveResult& result, std::optional<MeasureMode> mode);

class LimitStore {
public:
    LimitStore(std::filesystem::path directory, SettingsHost& host);

    // Sets the limit box from the current mode's file; with no mode checked it does
    // nothing. A file that cannot be opened gives an empty limit, which fails every
    // non-zero reading rather than silently keeping another unit's limit.
    LoadOutcome loadLimit();

    // Writes the current mode's file, then sxx.edb. Without a mode only the limit of
    // sxx.edb is written and its caption is kept.
    SaveResult saveSettings();

    static std::string_view fileName(MeasureMode mode);
    static constexpr std::string_view kSettingsFile = "sxx.edb";
    // A limit is a few bytes; the bound keeps a stray huge file from stalling the window.
    static constexpr std::size_t kMaxReadBytes = 64 * 1024;
    // Characters (UTF-16 units) the limit box takes. Each writes at most 3 bytes of UTF-8
    // or escape, so a saved limit of any content stays far inside kMaxReadBytes and a
    // load reads back all that a save wrote.
    static constexpr int kMaxLimitLength = 256;
    static_assert(2 * 3 * kMaxLimitLength + 256 < kMaxReadBytes);

private:
    std::filesystem::path directory_;
    SettingsHost& host_;
};

}  // namespace clocktest
