// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <array>
#include <filesystem>
#include <functional>

#include "core/acquisition/channels.h"
#include "core/files/file_write.h"

namespace clocktest {

class LogBox;

// Writes text as GBK (code page 936) bytes, a character GBK lacks as its GB18030
// sequence (core/text/gbk.h), replacing the file atomically: a regular file
// is written beside itself and renamed over, so an interrupted save leaves the old file.
// A target that is not a regular file (a device such as /dev/full, a FIFO) is written in
// place without blocking; a FIFO nobody reads is a failed save (see writeWholeFile).
// Returns false with the reason, in plain Chinese words, in *error.
bool writeGbkFile(const std::filesystem::path& path, const QString& text, LinkPolicy links,
                  QString* error = nullptr);

// Saves a channel's log: first to the fixed file, silently, then to the file the user
// picks in the save dialog, reporting a failure there.
//
// The fixed file lies in the program's directory, or in the working directory when the
// program's directory is not writable (an installed program in /usr/bin). It is never
// written through a symbolic link: a link at its name fails the fixed copy and stays.
class LogExporter {
public:
    static const QString kFixedFileName;  // "保存的内容.txt"

    // chooseFile shows the save dialog with the current name and returns the chosen name,
    // or "" when the user cancelled.
    LogExporter(std::filesystem::path programDir, std::filesystem::path workDir,
                std::function<QString(const QString&)> chooseFile, std::function<void(const QString&)> showMessage);

    // Saves channel k's log (1 to 5). The dialog suggests the name last chosen for that
    // channel, or the channel's own name (suggestedName) before any.
    // True when the log went to the file the user chose.
    bool save(int channel, const LogBox& box);
    static void clear(LogBox& box);

    // Where the next fixed copy goes.
    std::filesystem::path fixedFilePath() const;
    // The name the channel's save dialog opens with: a bare name lands in the dialog's folder.
    QString suggestedName(int channel) const;

private:
    std::filesystem::path programDir_;
    std::filesystem::path workDir_;
    std::function<QString(const QString&)> chooseFile_;
    std::function<void(const QString&)> showMessage_;
    // Per channel, index k - 1: each log goes to its own file, and one channel's save
    // never offers another channel's file to be replaced.
    std::array<QString, kChannelCount> chosenNames_;
};

}  // namespace clocktest
