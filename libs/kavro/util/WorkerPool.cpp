#include "kavro/util/WorkerPool.h"

#include <system_error>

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
        std::lock_guard lock(guard);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& thread : threads) thread.join();
}

void WorkerPool::run(size_t n, const std::function<void(size_t)>& work) {
    if (threads.empty() || n <= 1) {
        for (size_t i = 0; i < n; ++i) work(i);
        return;
    }
    {
        std::lock_guard lock(guard);
        job = &work;
        count = n;
        next = 0;
        finished = 0;
        ++generation;
    }
    wake.notify_all();
    take();
    std::unique_lock lock(guard);
    done.wait(lock, [this] { return finished == count && active == 0; });
    job = nullptr;
}

void WorkerPool::take() {
    size_t did = 0;
    for (size_t i; (i = next.fetch_add(1)) < count;) {
        (*job)(i);
        ++did;
    }
    std::lock_guard lock(guard);
    finished += did;
    if (finished == count) done.notify_all();
}

void WorkerPool::serve() {
    uint64_t seen = 0;
    std::unique_lock lock(guard);
    for (;;) {
        wake.wait(lock, [&] { return stopping || generation != seen; });
        if (stopping) return;
        seen = generation;
        ++active;
        lock.unlock();
        take();
        lock.lock();
        --active;
        done.notify_all();
    }
}

}  // namespace kavro::util
