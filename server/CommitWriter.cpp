#include "CommitWriter.h"

#include <chrono>
#include <system_error>
#include <utility>

CommitWriter::~CommitWriter() {
    {
        std::unique_lock lock(guard);
        changed.wait(lock, [this] { return !busy; });
        stopping = true;
    }
    changed.notify_all();
    if (thread.joinable()) thread.join();
}

void CommitWriter::start(std::function<void()> work) {
    if (!thread.joinable()) {
        try {
            thread = std::thread([this] { serve(); });
        } catch (const std::system_error&) {
            work();  // no thread to be had: the work is done here and now
            return;
        }
    }
    {
        std::lock_guard lock(guard);
        job = std::move(work);
        busy = true;
    }
    changed.notify_all();
}

bool CommitWriter::wait(int64_t waitMillis) {
    std::unique_lock lock(guard);
    return changed.wait_for(lock, std::chrono::milliseconds(waitMillis < 0 ? 0 : waitMillis),
                            [this] { return !busy; });
}

void CommitWriter::serve() {
    std::unique_lock lock(guard);
    for (;;) {
        changed.wait(lock, [this] { return job || stopping; });
        if (!job) return;
        std::function<void()> work = std::move(job);
        job = nullptr;
        lock.unlock();
        work();
        work = nullptr;
        lock.lock();
        busy = false;
        changed.notify_all();
    }
}
