// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Work the window hands to a thread of its own so that it never waits on the disk (an
// export, a report, a study, the checks read back at start): each job's done() runs on
// the window thread once the job has ended. Jobs still running when the owner goes are
// waited for, so a file being written is finished, no thread outlives the objects it was
// started from, and none is leaked; their done() is not run then.

#include <QObject>
#include <QThread>
#include <functional>
#include <vector>

namespace clocktest {

class BackgroundJobs {
public:
    // context: the object done() belongs to; it must outlive these jobs (own them).
    explicit BackgroundJobs(QObject* context) : context_(context) {}
    BackgroundJobs(const BackgroundJobs&) = delete;
    BackgroundJobs& operator=(const BackgroundJobs&) = delete;
    ~BackgroundJobs();

    // work runs on a new thread and must touch nothing of the window's; done runs on the
    // window thread afterwards.
    void run(std::function<void()> work, std::function<void()> done);

private:
    QObject* context_;
    std::vector<QThread*> running_;
};

}  // namespace clocktest
