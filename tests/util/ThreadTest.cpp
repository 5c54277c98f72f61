#include "kavro/util/Thread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "EventTestSupport.h"
#include "kavro/util/InterruptedException.h"
#include "kavro/util/Semaphore.h"

using eventtest::FunctionThread;
using eventtest::waitUntil;
using kavro::util::InterruptedException;
using kavro::util::Semaphore;
using kavro::util::Thread;

namespace {

// Runs a blocking call on a thread, interrupts the thread once the call is under way and reports whether the
// call ended with InterruptedException (and whether the mark was consumed by it).
struct Outcome {
    bool threw = false;
    bool markLeft = true;
};

Outcome interruptWhileBlocked(const std::function<void()>& blockingCall) {
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    Outcome outcome;
    FunctionThread thread([&] {
        entered = true;
        try {
            blockingCall();
        } catch (const InterruptedException&) {
            outcome.threw = true;
        }
        outcome.markLeft = Thread::interrupted();
        finished = true;
    });
    thread.start();
    EXPECT_TRUE(waitUntil([&] { return entered.load(); }));
    // An interrupt that comes before the call blocks is found on entry; either way the call must end.
    thread.interrupt();
    EXPECT_TRUE(waitUntil([&] { return finished.load(); }));
    thread.join();
    return outcome;
}

TEST(ThreadTest, InterruptBreaksEveryKindOfBlockingWait) {
    std::mutex monitor;
    std::condition_variable_any never;
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"sleep", [] { Thread::sleep(600'000); }},
        {"untimed monitor wait",
         [&] {
             std::unique_lock<std::mutex> lock(monitor);
             for (;;) Thread::wait(never, lock);
         }},
        {"timed monitor wait",
         [&] {
             std::unique_lock<std::mutex> lock(monitor);
             for (;;) Thread::wait(never, lock, 600'000);
         }},
        {"semaphore acquire",
         [] {
             Semaphore none(0);
             none.acquire();
         }},
        {"semaphore attempt",
         [] {
             Semaphore none(0);
             none.attempt(600'000);
         }},
        // The longest waits a caller can ask for must not overflow the clock arithmetic.
        {"longest sleep", [] { Thread::sleep(INT64_MAX); }},
        {"longest timed monitor wait",
         [&] {
             std::unique_lock<std::mutex> lock(monitor);
             for (;;) Thread::wait(never, lock, INT64_MAX);
         }},
        {"longest semaphore attempt",
         [] {
             Semaphore none(0);
             none.attempt(INT64_MAX);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = interruptWhileBlocked(c.call);
        EXPECT_TRUE(outcome.threw);
        EXPECT_FALSE(outcome.markLeft);  // the failure consumed the mark
    }
}

TEST(ThreadTest, InterruptedTestsAndClearsTheCallingThreadsMark) {
    EXPECT_FALSE(Thread::interrupted());
    Thread::interruptCurrent();
    EXPECT_TRUE(Thread::interrupted());
    EXPECT_FALSE(Thread::interrupted());
}

TEST(ThreadTest, PendingMarkFailsTheNextSleepOnceEvenWithoutDelay) {
    Thread::interruptCurrent();
    EXPECT_THROW(Thread::sleep(0), InterruptedException);
    EXPECT_NO_THROW(Thread::sleep(0));
    EXPECT_NO_THROW(Thread::sleep(1));
}

TEST(ThreadTest, IsInterruptedReadsTheMarkWithoutClearingIt) {
    std::atomic<bool> release{false};
    std::atomic<bool> sawMark{false};
    FunctionThread thread([&] {
        while (!release) std::this_thread::yield();
        sawMark = Thread::interrupted();
    });
    EXPECT_FALSE(thread.isInterrupted());
    thread.interrupt();  // before start: the thread finds the mark when it runs
    EXPECT_TRUE(thread.isInterrupted());
    EXPECT_TRUE(thread.isInterrupted());
    thread.start();
    release = true;
    thread.join();
    EXPECT_TRUE(sawMark.load());
    EXPECT_FALSE(thread.isInterrupted());
}

TEST(ThreadTest, MarkOfOneThreadLeavesOthersAlone) {
    std::atomic<bool> otherSaw{true};
    FunctionThread other([&] { otherSaw = Thread::interrupted(); });
    Thread::interruptCurrent();
    other.start();
    other.join();
    EXPECT_FALSE(otherSaw.load());
    EXPECT_TRUE(Thread::interrupted());
}

TEST(ThreadTest, NotifiedMonitorWaitReturnsNormally) {
    std::mutex monitor;
    std::condition_variable_any changed;
    bool ready = false;
    std::atomic<bool> done{false};
    FunctionThread waiter([&] {
        std::unique_lock<std::mutex> lock(monitor);
        while (!ready) Thread::wait(changed, lock);
        done = true;
    });
    waiter.start();
    {
        std::lock_guard<std::mutex> hold(monitor);
        ready = true;
        changed.notify_all();
    }
    EXPECT_TRUE(waitUntil([&] { return done.load(); }));
}

TEST(ThreadTest, FailureEscapingRunIsReportedAndEndsOnlyThatThread) {
    eventtest::DebugCapture capture(kavro::util::Debugger::ERROR);
    FunctionThread failing([] { throw std::runtime_error("worker gave up"); });
    failing.start();
    failing.join();
    EXPECT_NE(capture.text().find("worker gave up"), std::string::npos);
}

TEST(ThreadTest, IsCurrentThreadOnlyOnItsOwnThread) {
    std::atomic<bool> inside{false};
    FunctionThread* self = nullptr;
    FunctionThread thread([&] { inside = self->isCurrentThread(); });
    self = &thread;
    EXPECT_FALSE(thread.isCurrentThread());
    thread.start();
    thread.join();
    EXPECT_TRUE(inside.load());
    EXPECT_FALSE(thread.isCurrentThread());
}

// A thread that tells when a join is about to wait for it.
class WatchedThread : public FunctionThread {
  public:
    WatchedThread(std::function<void()> body, std::function<void()> joining)
        : FunctionThread(std::move(body)), joining(std::move(joining)) {}

  protected:
    void joinWaits() override { joining(); }

  private:
    std::function<void()> joining;
};

// Whether the thread of this process with the system's thread id is asleep (blocked in a wait).
bool isAsleep(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
}

// Join returns at once before a start and after the thread has ended; after a start it waits for the body,
// which another thread lets end only once the join has begun and is asleep.
TEST(ThreadTest, JoinWithoutStartOrTwiceReturns) {
    std::atomic<int> runs{0};
    std::atomic<int> runsWhenJoinBegan{-1};
    std::mutex guard;
    std::condition_variable changed;
    pid_t joiner = 0;  // set once the join has begun
    bool release = false;
    WatchedThread thread(
        [&] {
            std::unique_lock lock(guard);
            changed.wait(lock, [&] { return release; });
            ++runs;
        },
        [&] {
            std::lock_guard lock(guard);
            joiner = ::gettid();
            changed.notify_all();
        });
    thread.join();
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(joiner, 0) << "nothing to wait for before a start";
    std::thread releaser([&] {
        std::unique_lock lock(guard);
        if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return joiner != 0; }))
            ADD_FAILURE() << "the join never began";
        runsWhenJoinBegan = runs.load();
        lock.unlock();
        EXPECT_TRUE(waitUntil([&] { return isAsleep(joiner); })) << "the join never waited";
        lock.lock();
        release = true;
        changed.notify_all();
    });
    thread.start();
    thread.join();
    EXPECT_EQ(runs.load(), 1) << "join waits for the body to end";
    releaser.join();
    EXPECT_EQ(runsWhenJoinBegan.load(), 0) << "the body was still running when the join began";
    thread.join();
    EXPECT_EQ(runs.load(), 1);
}

}  // namespace
