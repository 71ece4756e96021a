// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "core/app/display_choice.h"

namespace clocktest {

// The recorder without a window: the port, decoding, verdict and record of the window,
// each reading printed as a CSV row on standard output, diagnostics on standard error.
// Builds no QGuiApplication, so it runs where there is no display. Returns the exit
// status: 0 after SIGINT, SIGTERM or SIGHUP (the session closed in the record), 1 when
// the port does not open at start (without --wait) or standard output fails, 2 for a
// command line it cannot use.
// Its messages on standard error are in the language given.
int runHeadless(int argc, char** argv, Language language);

// The lines of clocktest --help about --headless and its options, in the current language.
std::string headlessUsage();

}  // namespace clocktest
