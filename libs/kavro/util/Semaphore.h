// Semaphore: a counting semaphore whose waits honour the thread interruption mark (see Thread).
//
// permits may start at 0 or below and release() raises it without an upper bound. acquire() and attempt()
// test and consume the calling thread's mark on entry and fail with InterruptedException; an interruption
// that breaks a wait wakes one other waiter, so a release meant for a waiter is not lost. All state is under
// the semaphore's own monitor: every operation may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kavro::util {

class Semaphore {
  public:
    Semaphore();
    explicit Semaphore(int32_t count);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Waits while no permit is free, then takes one. Throws InterruptedException.
    void acquire();
    // Adds one permit and wakes one waiter.
    void release();
    // Takes a permit, waiting up to timeoutMs for one; false when it gave up. A time-out of 0 or less does
    // not wait. Each further wait after a wake-up that found no permit is again up to the full time-out,
    // while less than the time-out has passed since the first wait began. Throws InterruptedException.
    bool attempt(int64_t timeoutMs);

  private:
    std::mutex monitor;
    std::condition_variable_any wakeup;
    int32_t permits;
};

}  // namespace kavro::util
