// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <functional>

namespace clocktest {

// SIGTERM (logout, shutdown, a supervising script), SIGINT and SIGHUP (the terminal it was
// started from closed) call `end` from the event loop, so the program ends the way it
// does at any normal end; the handler itself only writes a byte to a socket pair. A
// SIGHUP ignored at start (nohup) stays ignored. False, with errno set, when the socket
// pair cannot be made: then the signals keep their default action.
bool endOnTerminationSignals(QObject& context, std::function<void()> end);

}  // namespace clocktest
