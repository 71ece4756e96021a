// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <filesystem>
#include <system_error>

namespace clocktest {

// File names are bytes: a folder named in GBK (not valid UTF-8) is as real as any other.
// The core and every open keep the bytes; a QString is only for showing a name, or for a
// name that came from Qt (the save dialog) in the first place.

inline QString displayPath(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

inline std::filesystem::path filePath(const QString& name) { return QFile::encodeName(name).toStdString(); }

// A name under which Qt (which takes names as QString) opens the file at path: the path
// itself when its bytes survive the trip through QString, otherwise the file it leads to
// through its links (a COM3 link in a GBK-named folder leads to /dev/ttyUSB0).
inline QString openableName(const std::filesystem::path& path) {
    const auto survives = [](const std::filesystem::path& p) { return filePath(displayPath(p)) == p; };
    if (survives(path)) return displayPath(path);
    std::error_code error;
    const std::filesystem::path target = std::filesystem::canonical(path, error);
    return displayPath(!error && survives(target) ? target : path);
}

}  // namespace clocktest
