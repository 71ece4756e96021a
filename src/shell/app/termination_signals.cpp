// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/app/termination_signals.h"

#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace clocktest {

namespace {

// Shared by the handler, which can be passed no context of its own: onSignal writes to end 1, and
// the notifier in the event loop reads end 0.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    // write() is async-signal-safe, which Qt calls and memory allocation are not.
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

bool endOnTerminationSignals(QObject& context, std::function<void()> end) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return false;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &context);
    QObject::connect(notifier, &QSocketNotifier::activated, &context, [end = std::move(end)] {
        char byte;
        // Takes one byte per activation, so two signals in quick succession can call end twice.
        [[maybe_unused]] const auto n = ::read(signalPipe[0], &byte, 1);
        end();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Restartable system calls interrupted by the handler resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    struct sigaction hangUp {};
    // With a null new action, sigaction only reports the present one.
    if (sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler != SIG_IGN) sigaction(SIGHUP, &action, nullptr);
    return true;
}

}  // namespace clocktest
