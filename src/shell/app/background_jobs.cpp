// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/app/background_jobs.h"

#include <algorithm>

namespace clocktest {

// Runs each job on its own QThread, kept in running_ until its finished handler or this destructor
// deletes it.
BackgroundJobs::~BackgroundJobs() {
    for (QThread* thread : running_) {
        thread->wait();
        delete thread;
    }
}

void BackgroundJobs::run(std::function<void()> work, std::function<void()> done) {
    QThread* thread = QThread::create(std::move(work));
    running_.push_back(thread);
    // With context_ as receiver, the handler runs in that object's thread, not the worker.
    QObject::connect(thread, &QThread::finished, context_, [this, thread, done = std::move(done)] {
        // Dropped from the list first, so the destructor cannot delete it again.
        running_.erase(std::remove(running_.begin(), running_.end(), thread), running_.end());
        thread->deleteLater();
        done();
    });
    thread->start();
}

}  // namespace clocktest
