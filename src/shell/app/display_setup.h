// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <filesystem>
#include <string>

#include "core/app/display_choice.h"

namespace clocktest {

// The language and size the window starts in: the command line's --language and --scale
// over the settings file's [window] keys.
struct DisplaySetup {
    DisplayChoice choice;
    bool fromCommandLine = false;  // the command line named one of them
    std::string error;             // a wrong option: the program says so and does not start
};
DisplaySetup readDisplaySetup(int argc, char** argv, const std::filesystem::path& configFile);

// A choice made on the command line is remembered in the settings file for the next
// start. Returns what to tell the user when that failed, "" otherwise.
QString rememberDisplayChoice(const DisplaySetup& setup, const std::filesystem::path& configFile);

// How the window is drawn at another size. A factor of 1 or more is Qt's own
// QT_SCALE_FACTOR, set before the QApplication exists: everything, dialogs and menus too,
// drawn larger and sharp. Qt 6.4's widgets cannot be drawn below a QT_SCALE_FACTOR of 1
// (measured: the contents stay full size and are cut off), so a smaller window is the
// fixed layout itself drawn smaller (MainWindow::setLayoutScale).
//
// Before the QApplication: sets QT_SCALE_FACTOR for a chosen factor above 1.
void enlargeBeforeStart(double scale);
// Once the QApplication exists: QT_SCALE_FACTOR goes back to what the user had, so the
// browser or file manager the program starts is not enlarged with it.
void restoreScaleEnvironment();
// The factor the layout is drawn at on a screen of this available size (in Qt's pixels):
// the chosen one below 1, 1 for one of 1 or more, and for 0 the factor that fits the
// window into the screen.
double layoutScale(double scale, int availableWidth, int availableHeight);

// Installs the English translation for the window and the core's texts (from the
// program's own resources), or goes back to the Chinese texts. Before the window is
// built: its texts are set once. False when the translation could not be loaded; the
// window is then in Chinese.
// Chinese also brings Qt's own texts (dialogs, standard buttons, context menus) in
// Chinese from the system's Qt translations (Debian's qt6-translations-l10n).
bool useLanguage(Language language);
Language currentLanguage();
// Whether Qt's own texts are in the current language: false when the Chinese window could
// not find Qt's Chinese translation, whose dialogs then stay English.
bool qtTextsInLanguage();

}  // namespace clocktest
