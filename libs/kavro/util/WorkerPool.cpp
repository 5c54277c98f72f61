/*
 * Shares out indices through one atomic counter: run() publishes a Run as current, wakes threads,
 * and then claims indices itself through the same take() that serve() uses. Finished calls are
 * added up under the guard, and the thread that completes the count wakes the caller, which picks
 * up the stored exception.
 */
#include "kavro/util/WorkerPool.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace kavro::util {

WorkerPool::WorkerPool(size_t count) {
    try {
        for (size_t i = 0; i < count; ++i) threads.emplace_back([this] { serve(); });
    } catch (const std::system_error&) {
        // The threads there are do the work; with none the caller does it alone.
    }
}

WorkerPool::~WorkerPool() {
    {
        // Set under the lock, so a thread between its check and its wait cannot miss the wake-up.
        std::lock_guard lock(guard);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& thread : threads) thread.join();
}

void WorkerPool::setClaimPause(std::function<void()> pause) {
    std::lock_guard lock(guard);
    claimPause = std::move(pause);
}

void WorkerPool::run(size_t n, const std::function<void(size_t)>& work) {
    const auto job = std::make_shared<Run>(work, n);
    if (!threads.empty() && n > 1) {
        {
            std::lock_guard lock(guard);
            job->generation = ++generation;
            current = job;
        }
        // Only as many threads as there are calls besides the caller's first: waking every thread of a
        // large pool for a few calls costs more than the calls.
        const size_t helpers = std::min(n - 1, threads.size());
        if (helpers == threads.size()) {
            wake.notify_all();
        } else {
            for (size_t i = 0; i < helpers; ++i) wake.notify_one();
        }
    }
    take(*job, false);
    std::exception_ptr thrown;
    {
        std::unique_lock lock(guard);
        // An index may be claimed while its call still runs, so the wait is for finished calls.
        // Returning sooner would leave threads using work, which the Run holds by reference only.
        done.wait(lock, [&] { return job->finished == job->count; });
        if (current == job) current.reset();
        thrown = std::exchange(job->failure, nullptr);
    }
    if (thrown) std::rethrow_exception(thrown);
}

void WorkerPool::call(Run& run, size_t index) {
    try {
        run.job(index);
    } catch (...) {
        std::lock_guard lock(guard);
        if (!run.failure) run.failure = std::current_exception();
    }
}

void WorkerPool::take(Run& run, bool helper) {
    size_t did = 0;
    for (;;) {
        const size_t index = run.next.fetch_add(1);
        if (helper && claimPause) claimPause();
        if (index >= run.count) break;
        call(run, index);
        ++did;
    }
    if (did == 0) return;
    std::lock_guard lock(guard);
    run.finished += did;
    if (run.finished == run.count) done.notify_all();
}

void WorkerPool::serve() {
    uint64_t seen = 0;
    std::unique_lock lock(guard);
    for (;;) {
        // seen keeps a thread from joining the same Run again while it is still current;
        // generations start at 1, so 0 matches none.
        wake.wait(lock, [&] { return stopping || (current && current->generation != seen); });
        if (stopping) return;
        std::shared_ptr<Run> run = current;
        seen = run->generation;
        lock.unlock();
        take(*run, true);
        // Let go before locking, so a last reference is freed outside the lock.
        run.reset();
        lock.lock();
    }
}

}  // namespace kavro::util
