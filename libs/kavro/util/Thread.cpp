#include "kavro/util/Thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "kavro/util/Debugger.h"
#include "kavro/util/InterruptedException.h"

namespace kavro::util {

// The mark of one thread. A waiter holds guard from its mark test until it is inside the condition wait, and
// interrupt() notifies the registered condition while holding guard, so a wake-up can never fall between the
// waiter's test and its wait.
struct Thread::Mark {
    std::atomic<bool> flag{false};
    std::mutex guard;
    std::condition_variable_any* waitingOn = nullptr;  // under guard
    std::mutex sleepMonitor;                           // the monitor Thread::sleep waits on
    std::condition_variable_any sleepCondition;

    void interrupt() {
        flag = true;
        std::lock_guard<std::mutex> hold(guard);
        if (waitingOn != nullptr) waitingOn->notify_all();
    }
};

namespace {

thread_local std::shared_ptr<Thread::Mark> currentMark;

Thread::Mark& markOfCallingThread() {
    if (!currentMark) currentMark = std::make_shared<Thread::Mark>();
    return *currentMark;
}

// The monitor's lock and the waiter's mark guard taken as one lock, monitor first.
class MonitorAndGuard {
  public:
    MonitorAndGuard(std::unique_lock<std::mutex>& monitor, std::mutex& guard)
        : monitor(monitor), guard(guard) {}
    void lock() {
        monitor.lock();
        guard.lock();
    }
    void unlock() {
        guard.unlock();
        monitor.unlock();
    }

  private:
    std::unique_lock<std::mutex>& monitor;
    std::mutex& guard;
};

// Longest single timed wait (about 34 years): a longer request would overflow the clock's nanoseconds when
// the deadline is computed, so it is cut to this, which is as good as forever.
constexpr int64_t LONGEST_WAIT_MS = int64_t{1} << 40;

// One interruptible wait; ms < 0 waits without a time limit.
void waitOnce(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, int64_t ms) {
    Thread::Mark& mark = markOfCallingThread();
    mark.guard.lock();
    if (mark.flag.exchange(false)) {
        mark.guard.unlock();
        throw InterruptedException();
    }
    if (ms == 0) {
        mark.guard.unlock();
        return;
    }
    mark.waitingOn = &cv;
    MonitorAndGuard both(lock, mark.guard);
    if (ms < 0) {
        cv.wait(both);
    } else {
        cv.wait_for(both, std::chrono::milliseconds(std::min(ms, LONGEST_WAIT_MS)));
    }
    mark.waitingOn = nullptr;
    const bool interrupted = mark.flag.exchange(false);
    mark.guard.unlock();
    if (interrupted) throw InterruptedException();
}

}  // namespace

Thread::Thread() : mark(std::make_shared<Mark>()) {}

Thread::~Thread() {
    const bool self = isCurrentThread();
    std::lock_guard<std::mutex> hold(threadGuard);
    if (!thread.joinable()) return;
    if (self) {
        thread.detach();
    } else {
        thread.join();
    }
}

void Thread::start() {
    std::lock_guard<std::mutex> hold(threadGuard);
    std::shared_ptr<Mark> ownMark = mark;
    thread = std::thread([this, ownMark] {
        currentMark = ownMark;
        // Nothing of this object is touched once run() has returned: it may be gone by then.
        try {
            run();
        } catch (const std::exception& failure) {
            Debugger::printStackTrace(failure, Debugger::ERROR);
        } catch (...) {
            Debugger::println("Thread ended by an unknown exception.", Debugger::ERROR);
        }
    });
}

void Thread::join() {
    if (isCurrentThread()) return;  // checked before the lock, which a joiner holds while it waits for us
    std::lock_guard<std::mutex> hold(threadGuard);
    if (!thread.joinable()) return;
    joinWaits();
    thread.join();
}

bool Thread::isCurrentThread() const {
    return currentMark == mark;
}

void Thread::interrupt() {
    mark->interrupt();
}

bool Thread::isInterrupted() const {
    return mark->flag;
}

bool Thread::interrupted() {
    // A plain read first: the usual answer (not interrupted) then costs no locked exchange.
    std::atomic<bool>& flag = markOfCallingThread().flag;
    return flag.load(std::memory_order_relaxed) && flag.exchange(false);
}

void Thread::interruptCurrent() {
    markOfCallingThread().interrupt();
}

void Thread::sleep(int64_t ms) {
    Mark& mark = markOfCallingThread();
    std::unique_lock<std::mutex> lock(mark.sleepMonitor);
    if (ms <= 0) {
        waitOnce(mark.sleepCondition, lock, 0);
        return;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min(ms, LONGEST_WAIT_MS));
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        waitOnce(mark.sleepCondition, lock, left.count());
    }
}

void Thread::wait(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock) {
    waitOnce(cv, lock, -1);
}

void Thread::wait(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, int64_t ms) {
    waitOnce(cv, lock, ms <= 0 ? 0 : ms);
}

}  // namespace kavro::util
