// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <functional>

namespace clocktest {

class LogBox;

// Writes text as GBK (code page 936) bytes, a character GBK lacks as its GB18030
// sequence (core/text/gbk.h), replacing the file atomically: a regular file
// is written beside itself and renamed over, so an interrupted save leaves the old file.
// A target that is not a regular file (a device such as /dev/full) is written in place.
// Returns false with the system's reason in *error.
bool writeGbkFile(const QString& path, const QString& text, QString* error = nullptr);

// Saves a channel's log: first to the fixed file in the program's directory, silently,
// then to the file the user picks in the save dialog, reporting a failure there.
class LogExporter {
public:
    static const QString kFixedFileName;  // "保存的内容.txt"

    // chooseFile shows the save dialog with the current name and returns the chosen name,
    // or "" when the user cancelled.
    LogExporter(QString programDir, std::function<QString(const QString&)> chooseFile,
                std::function<void(const QString&)> showMessage);

    void save(const LogBox& box);
    static void clear(LogBox& box);

    QString fixedFilePath() const;
    QString chosenFileName() const { return chosenName_; }

private:
    QString programDir_;
    std::function<QString(const QString&)> chooseFile_;
    std::function<void(const QString&)> showMessage_;
    QString chosenName_;
};

}  // namespace clocktest
