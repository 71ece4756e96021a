// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/app/display_choice.h"

namespace clocktest {

// What `clocktest` was asked to do.
enum class StartAction {
    Window,    // the window (the default)
    Headless,  // the recorder without a window: --headless
    Help,      // print the usage and end: --help, -h
    Version,   // print the version and end: --version
};

// clocktest's whole command line, read before Qt starts, so that --help, --version and a
// wrong option end the program without a display and without touching the record.
//
// --help and --version win over everything else on the line; otherwise the first wrong
// argument is the error. In the window, Qt's own options (-platform xcb, -style fusion …)
// are left for Qt; any other argument is wrong. With --headless, the arguments other than
// --language are the headless recorder's (headlessArgs), which its own reader checks.
struct CommandLine {
    StartAction action = StartAction::Window;
    std::optional<Language> language;
    std::optional<double> scale;
    std::vector<std::string> headlessArgs;
    std::string error;  // one line, in the chosen language (see languageOnCommandLine)
};
CommandLine parseCommandLine(const std::vector<std::string>& args);

// The language a valid --language on the line asks for, if any: what the program's
// messages about the line itself are worded in, even about an error before it.
std::optional<Language> languageOnCommandLine(const std::vector<std::string>& args);

}  // namespace clocktest
