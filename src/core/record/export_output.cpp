// SPDX-License-Identifier: GPL-3.0-or-later
// An export's output (export_output.h).
#include "core/record/export_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace clocktest {

namespace {

// Sends an export's bytes to standard output through a 64 KiB buffer, or to an atomic file. Calls
// run open, then writes, then finish. A write reports nothing to its caller, so a failure midway
// comes to light only from finish, whose result has to be checked.
bool fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

}  // namespace

bool ExportOutput::open(const std::string& output, std::string* error) {
    name_ = output;
    if (output == "-") {
        toStdout_ = true;
        return true;
    }
    if (output.empty()) return fail(error, "no output file name");
    return file_.open(output, LinkPolicy::Follow) == 0 || failed(error);
}

void ExportOutput::write(std::string_view bytes) {
    if (!toStdout_) {
        file_.write(bytes);
        return;
    }
    stdoutBuffer_ += bytes;
    if (stdoutBuffer_.size() >= (1 << 16)) flushStdout();
}

bool ExportOutput::finish(std::string* error) {
    if (!toStdout_) return file_.finish() == 0 || failed(error);
    return flushStdout() || fail(error, name_ + ": " + std::strerror(stdoutErrno_));
}

// A write may take fewer bytes than offered, so done advances by what was taken, and an
// interrupted call is tried again. The first error stays in stdoutErrno_: later flushes skip the
// loop, drop their bytes and return false. A result of 0 counts as EIO, which ends the loop
// instead of letting it spin.
bool ExportOutput::flushStdout() {
    for (std::size_t done = 0; stdoutErrno_ == 0 && done < stdoutBuffer_.size();) {
        const ssize_t n = ::write(STDOUT_FILENO, stdoutBuffer_.data() + done, stdoutBuffer_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) stdoutErrno_ = n < 0 ? errno : EIO;
        else done += static_cast<std::size_t>(n);
    }
    stdoutBuffer_.clear();
    return stdoutErrno_ == 0;
}

bool ExportOutput::failed(std::string* error) {
    const int e = file_.finish();  // after a failure: the error the file stopped at
    return fail(error, name_ + ": " + std::strerror(e));
}

bool writeFileAtomically(const std::string& output, std::string_view bytes, std::string* error) {
    ExportOutput out;
    return out.open(output, error) && (out.write(bytes), out.finish(error));
}

}  // namespace clocktest
