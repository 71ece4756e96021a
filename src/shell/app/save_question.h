// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QFileDialog;
class QWidget;

namespace clocktest {

// A save dialog that exists only while it asks. One kept for the program's life would list
// the working directory all along and read it again at every write to the record.
struct SaveQuestion {
    QString objectName;
    QString suffix;
    QStringList filters;
    std::function<void(QFileDialog&)> prepare = {};
    QString lastDirectory = {};  // where the last save went: the next starts there

    // Shows the dialog with the suggested name (a bare name lands in the folder of the
    // last save) and waits; the chosen file, or "" on cancel.
    QString ask(QWidget* parent, const QString& suggested);
    // The dialog as ask() shows it, before it is shown: for pictures and tests.
    void setUp(QFileDialog& dialog, const QString& suggested) const;
};

}  // namespace clocktest
