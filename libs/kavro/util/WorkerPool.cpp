#include "kavro/util/WorkerPool.h"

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
        std::lock_guard lock(guard);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& thread : threads) thread.join();
}

void WorkerPool::run(size_t n, const std::function<void(size_t)>& work) {
    const bool alone = threads.empty() || n <= 1;
    {
        std::lock_guard lock(guard);
        job = &work;
        count = n;
        next = 0;
        finished = 0;
        if (!alone) ++generation;
    }
    if (alone) {
        for (size_t i = 0; i < n; ++i) call(i);
    } else {
        wake.notify_all();
        take();
    }
    std::exception_ptr thrown;
    {
        std::unique_lock lock(guard);
        done.wait(lock, [this, alone] { return alone || (finished == count && active == 0); });
        job = nullptr;
        thrown = std::exchange(failure, nullptr);
    }
    if (thrown) std::rethrow_exception(thrown);
}

void WorkerPool::call(size_t index) {
    try {
        (*job)(index);
    } catch (...) {
        std::lock_guard lock(guard);
        if (!failure) failure = std::current_exception();
    }
}

void WorkerPool::take() {
    size_t did = 0;
    for (size_t i; (i = next.fetch_add(1)) < count;) {
        call(i);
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
