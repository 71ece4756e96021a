// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <filesystem>
#include <future>
#include <optional>
#include <vector>

#include "core/acquisition/channels.h"
#include "core/time/timer.h"

namespace clocktest {

class LogBox;

// The operator's typing in the log boxes, kept as an editor keeps unsaved work. Readings
// are in the record; what the operator typed is not, so a box he edited since its last
// save is written to a recovery file beside the record, kAutosaveMs after the typing
// stops. A normal end that keeps nothing (saved, or 不保存) removes the file; any other end
// (SIGTERM, a crash, a lost display) leaves it for the next start to offer back.
//
// The file is written on a thread of its own from a copy taken on the window's thread,
// so a large box never holds the window up on the disk.
class NotesKeeper final : public QObject {
    Q_OBJECT
public:
    static constexpr int kAutosaveMs = 2000;
    static constexpr const char* kFileName = "clocktest-notes.recovery";
    // A file larger than this is not read back (it was not written by this program).
    static constexpr std::size_t kLargestFile = std::size_t{512} << 20;

    // What a box held, channel k at index k-1; none for a box that had no unsaved edits.
    using Texts = std::array<std::optional<QString>, 5>;

    NotesKeeper(TimerFactory& timers, const PerChannel<LogBox*>& boxes, std::filesystem::path directory,
                QObject* parent = nullptr);
    // Waits for a write in progress.
    ~NotesKeeper() override;

    std::filesystem::path filePath() const { return directory_ / kFileName; }
    // Channels (1 … 5) whose box has edits not saved to a file.
    std::vector<int> unsavedChannels() const;
    // The box of channel k was saved to the file the user chose.
    void saved(int channel);
    // Writes the recovery file now and waits for it (a termination signal: no time to ask).
    void writeNow();
    // Nothing is to be kept: removes the recovery file.
    void discard();
    // What an earlier run left in the recovery file, if anything readable.
    std::optional<Texts> load() const;
    // Puts texts back into their boxes as unsaved edits (they are not saved anywhere yet).
    void restore(const Texts& texts);
    std::uint64_t writes() const { return writes_; }

private:
    void onEdited();
    // Starts writing what the boxes with unsaved edits hold; removes the file when none has.
    void write();
    void waitForWrite();

    PerChannel<LogBox*> boxes_;
    std::filesystem::path directory_;
    TimerHandle timer_;
    std::future<int> pending_;
    std::uint64_t writes_ = 0;
};

}  // namespace clocktest
