// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Where an export's bytes go: standard output for "-", otherwise a file written as every
// file of this program is (files/file_write.h: AtomicFile), through a link to its file.

#include <string>
#include <string_view>

#include "core/files/file_write.h"

namespace clocktest {

// Streams an export to its output; the named file appears only when finish() succeeds.
// Errors are English, for standard error: "NAME: reason".
class ExportOutput {
public:
    bool open(const std::string& output, std::string* error);
    void write(std::string_view bytes);
    bool finish(std::string* error);

private:
    bool flushStdout();
    bool failed(std::string* error);

    std::string name_;
    AtomicFile file_;
    bool toStdout_ = false;
    std::string stdoutBuffer_;
    int stdoutErrno_ = 0;
};

// Writes bytes to output atomically: a temporary file beside it renamed over it, so a
// failure leaves whatever was there. "-" is standard output; a device is written in place.
bool writeFileAtomically(const std::string& output, std::string_view bytes, std::string* error);

}  // namespace clocktest
