/*
 * Keeps a permit counter under a mutex; threads that find it at 0 or below sleep on a condition
 * variable until release() raises it and wakes one. Waits go through Thread::wait, so an
 * interruption leaves them as an exception.
 */
#include "kavro/util/Semaphore.h"

#include <chrono>

#include "kavro/util/InterruptedException.h"
#include "kavro/util/Thread.h"

namespace kavro::util {

Semaphore::Semaphore() : permits(1) {}

Semaphore::Semaphore(int32_t count) : permits(count) {}

void Semaphore::acquire() {
    if (Thread::interrupted()) throw InterruptedException();
    std::unique_lock<std::mutex> lock(monitor);
    // Tested again after each wake-up, as another thread may have taken the permit first. Starting
    // from -1, two releases are needed before one acquire() passes.
    while (permits <= 0) {
        try {
            Thread::wait(wakeup, lock);
        } catch (const InterruptedException&) {
            wakeup.notify_one();  // hand a release that may have been meant for us to another waiter
            throw;
        }
    }
    --permits;
}

void Semaphore::release() {
    std::lock_guard<std::mutex> lock(monitor);
    ++permits;
    wakeup.notify_one();
}

bool Semaphore::attempt(int64_t timeoutMs) {
    if (Thread::interrupted()) throw InterruptedException();
    std::unique_lock<std::mutex> lock(monitor);
    if (permits > 0) {
        --permits;
        return true;
    }
    if (timeoutMs <= 0) return false;
    const auto begun = std::chrono::steady_clock::now();
    for (;;) {
        try {
            Thread::wait(wakeup, lock, timeoutMs);
        } catch (const InterruptedException&) {
            wakeup.notify_one();
            throw;
        }
        // Checked before the elapsed time, so a permit that arrives right at the time-out is still
        // taken.
        if (permits > 0) {
            --permits;
            return true;
        }
        // Compared in milliseconds: the time-out in nanoseconds could overflow.
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
        if (waited.count() >= timeoutMs) return false;
    }
}

}  // namespace kavro::util
