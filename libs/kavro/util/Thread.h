// Thread: a thread object with a per-thread interruption mark, on top of std::thread.
//
// Every thread of the process (also the main thread and threads not made by this class) has an interruption
// mark. interrupt() sets the mark of this object's thread and wakes it if it is blocked in Thread::sleep or
// in one of the Thread::wait calls below; those calls, and Semaphore::acquire / attempt, test the mark on
// entry, consume it and throw InterruptedException. A thread blocked elsewhere (a socket call, a plain std
// wait) only finds the mark at its next check (isInterrupted() / Thread::interrupted()).
//
// Monitors: a class that wants interruptible waits keeps a std::mutex and a std::condition_variable_any and
// waits through Thread::wait(cv, lock[, ms]) while holding the mutex in a std::unique_lock. Each call waits
// once (it may also return spuriously, like any condition wait): loop on your own condition.
//
// Ownership and threads: start() runs run() on a new thread, once. join() may be called from any other
// thread. interrupt() and isInterrupted() may be called from any thread, also before start() (the mark is
// then found by the thread when it runs) and after the thread ended (no effect). An exception escaping run()
// is reported through Debugger at ERROR and ends the thread.
//
// Destruction: the destructor joins a still running thread, or detaches it when called on that thread itself
// (it never joins itself). A subclass whose run() uses the subclass's own members must stop and join its
// thread in its own destructor, since by the time ~Thread runs those members are gone.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace kavro::util {

class Thread {
  public:
    Thread();
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts run() on a new thread. REQUIRES: not started before.
    void start();
    // Waits until the thread has ended; returns at once when it never started, was joined already or when
    // called on the thread itself.
    void join();
    // True when the calling thread is this object's thread.
    bool isCurrentThread() const;

    // Sets this thread's mark and wakes it from Thread::sleep or Thread::wait.
    virtual void interrupt();
    // Reads this thread's mark without clearing it.
    bool isInterrupted() const;

    // Tests and clears the calling thread's mark.
    static bool interrupted();
    // Sets the calling thread's mark (for example to restore it after catching InterruptedException).
    static void interruptCurrent();
    // Sleeps ms milliseconds (0 or less: returns at once after the mark test).
    // Throws InterruptedException, consuming the mark, when the mark is set on entry or during the sleep.
    static void sleep(int64_t ms);
    // One wait on cv, the monitor's mutex held by lock (released during the wait, held again on return).
    // Throws InterruptedException, consuming the mark, when the mark is set on entry or during the wait.
    static void wait(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock);
    // As above, waiting at most ms milliseconds (0 or less: no wait after the mark test).
    static void wait(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, int64_t ms);

    struct Mark;  // the per-thread interruption mark (defined in Thread.cpp)

  protected:
    // The thread body.
    virtual void run() = 0;
    // Called by join() on the joining thread just before it waits for this thread to end (tests watch the
    // join with it); does nothing.
    virtual void joinWaits() {}

  private:
    std::shared_ptr<Mark> mark;
    std::thread thread;
    std::mutex threadGuard;  // guards thread (start, join, destructor)
};

}  // namespace kavro::util
