// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clocktest {

class ConfigFile;

// The window's language and size, chosen on the command line or in the settings file:
//
//   [window]
//   language=en        ; zh (the default, whatever the desktop's locale) or en
//   scale=auto         ; auto or 0: fit the screen; else the factor, 0.5 to 4
//
// Chinese stays the default: the program's users read it, and a locale set for other
// programs is no reason to change what the bench shows.
enum class Language { Chinese, English };

// "zh" and "en" (the settings file's words); nullopt for anything else.
std::optional<Language> languageFromName(std::string_view name);
const char* languageName(Language language);

struct DisplayChoice {
    Language language = Language::Chinese;
    double scale = 0;  // 0: fit the screen
};

// What the command line asked for; the other arguments are left to their readers.
struct StartOptions {
    std::optional<Language> language;
    std::optional<double> scale;
    std::string error;  // a wrong option, in words for the terminal; empty when all were read
};

// Reads --language zh|en and --scale auto|F (also --language=en, --scale=0.8).
StartOptions parseStartOptions(const std::vector<std::string>& args);

// An unreadable or unknown value in the file counts as the default.
DisplayChoice displayChoice(const ConfigFile& config);
void storeDisplayChoice(ConfigFile& config, const DisplayChoice& choice);

// The smallest automatic factor: below it the 12 px texts are no longer readable, and a
// screen that small scrolls the window instead.
constexpr double kMinFitScale = 0.7;
constexpr double kMinScale = 0.5;
constexpr double kMaxScale = 4;

// The factor that fits a window of the design size (pixels, with its menu bar and frame)
// into the screen's available size: 1 when it fits, else the hundredth below the exact
// fit, never below kMinFitScale. Never above 1: a larger screen shows the window as
// designed, and a desktop that scales (or --scale 2) enlarges it as a whole.
double fitScale(double designWidth, double designHeight, double availableWidth, double availableHeight);

}  // namespace clocktest
