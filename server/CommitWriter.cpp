/*
 * Passes jobs from one owning thread to worker threads through a locked queue, and gives back the
 * numbers of those that ended. start queues a job and may launch a thread, serve is the loop each
 * thread runs, and takeEnded empties the list of ended numbers. One condition variable wakes the
 * threads for a job or the stop, the other wakes the owner.
 */
#include "CommitWriter.h"

#include <chrono>
#include <system_error>

CommitWriter::CommitWriter(size_t threads) : threadLimit(threads > 0 ? threads : 1) {}

void CommitWriter::setThreads(size_t threads) {
    threadLimit = threads > 0 ? threads : 1;
}

CommitWriter::~CommitWriter() {
    {
        std::unique_lock lock(guard);
        // Every job handed over runs to its end: its commit's files are written whole or not at all.
        draining = true;
        ended.wait(lock, [this] { return jobs.empty() && idle == threads.size(); });
        stopping = true;
    }
    work.notify_all();
    for (std::thread& thread : threads) thread.join();
}

void CommitWriter::start(uint64_t number, std::function<void()> job) {
    ++handedOver;
    bool more = false;
    {
        std::lock_guard lock(guard);
        jobs.emplace_back(number, std::move(job));
        // With one idle thread and two queued jobs, 1 < 2 asks for another thread if the limit
        // allows it.
        more = idle < jobs.size() && threads.size() < threadLimit;
    }
    if (more) {
        try {
            threads.emplace_back([this] { serve(); });
        } catch (const std::system_error&) {
            if (threads.empty()) {
                // No thread to be had: the work is done here and now.
                std::unique_lock lock(guard);
                // No thread exists to take a job meanwhile, so the back of the queue is the one
                // just added.
                auto [queued, here] = std::move(jobs.back());
                jobs.pop_back();
                lock.unlock();
                here();
                lock.lock();
                endedJobs.push_back(queued);
                return;
            }
        }
    }
    work.notify_one();
}

std::vector<uint64_t> CommitWriter::takeEnded(int64_t waitMillis) {
    std::unique_lock lock(guard);
    if (endedJobs.empty() && handedOver > 0 && waitMillis > 0) {
        ended.wait_for(lock, std::chrono::milliseconds(waitMillis), [this] { return !endedJobs.empty(); });
    }
    std::vector<uint64_t> taken = std::move(endedJobs);
    endedJobs.clear();
    handedOver -= taken.size();
    return taken;
}

void CommitWriter::serve() {
    std::unique_lock lock(guard);
    for (;;) {
        ++idle;
        if (draining) ended.notify_all();  // the destructor waits for every thread to be idle
        work.wait(lock, [this] { return !jobs.empty() || stopping; });
        --idle;
        if (jobs.empty()) return;
        auto [number, job] = std::move(jobs.front());
        jobs.pop_front();
        lock.unlock();
        job();
        // Frees what the job captured before its number is reported, and outside the lock.
        job = nullptr;
        lock.lock();
        endedJobs.push_back(number);
        ended.notify_all();
    }
}
