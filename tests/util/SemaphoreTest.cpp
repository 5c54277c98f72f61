/*
 * Exercises a counting semaphore: how construction and releases add up to free permits, how
 * blocked calls wake, and how interruption leaves the count alone. The tests mostly observe it
 * through attempt(0), which takes a permit when it succeeds, so each successful probe changes the
 * state it measures. Tests with threads report progress through atomics polled by waitUntil, and
 * join before the captured locals go out of scope.
 */
#include "kavro/util/Semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "EventTestSupport.h"
#include "kavro/util/InterruptedException.h"

using eventtest::FunctionThread;
using eventtest::waitUntil;
using kavro::util::InterruptedException;
using kavro::util::Semaphore;
using kavro::util::Thread;

namespace {

// Counts how many attempts without waiting succeed: the free permits.
int freePermits(Semaphore& semaphore) {
    // The permits counted here are not given back, so the semaphore is left drained. The limit of
    // 100 ends the loop even if attempts never stop succeeding.
    int taken = 0;
    while (taken < 100 && semaphore.attempt(0)) ++taken;
    return taken;
}

TEST(SemaphoreTest, PermitsFromCountAndReleases) {
    struct Case {
        const char* name;
        std::optional<int32_t> count;  // absent: the default constructor
        int releases;
        int expectedFree;
    };
    // Free permits are the initial count plus the releases, and none while that sum is zero or
    // less: -2 with 3 releases leaves 1, -2 with 2 leaves 0.
    const Case cases[] = {
        {"default has one", std::nullopt, 0, 1},
        {"two releases on a fresh one give three", std::nullopt, 2, 3},
        {"zero", 0, 0, 0},
        {"negative needs releases first", -2, 3, 1},
        {"negative stays closed", -2, 2, 0},
        {"released beyond the initial count", 1, 5, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The condition tests whether a count is present, not its value, so a count of 0 still
        // reaches the constructor that takes one.
        auto semaphore = c.count ? std::make_unique<Semaphore>(*c.count) : std::make_unique<Semaphore>();
        for (int i = 0; i < c.releases; ++i) semaphore->release();
        EXPECT_EQ(freePermits(*semaphore), c.expectedFree);
    }
}

TEST(SemaphoreTest, TwoReleasesLetThreeAcquiresPass) {
    Semaphore semaphore;
    semaphore.release();
    semaphore.release();
    std::atomic<int> passed{0};
    FunctionThread acquirer([&] {
        for (int i = 0; i < 3; ++i) {
            semaphore.acquire();
            ++passed;
        }
    });
    acquirer.start();
    EXPECT_TRUE(waitUntil([&] { return passed == 3; }));
    acquirer.join();
    EXPECT_FALSE(semaphore.attempt(0));
}

TEST(SemaphoreTest, ZeroPermitsBlocksAcquireUntilRelease) {
    Semaphore semaphore(0);
    std::atomic<bool> entered{false};
    std::atomic<bool> acquired{false};
    FunctionThread acquirer([&] {
        // Set before the call that blocks, so it shows only that the thread is about to acquire.
        // The sleep below gives a wrongly passing acquire time to show itself.
        entered = true;
        semaphore.acquire();
        acquired = true;
    });
    acquirer.start();
    ASSERT_TRUE(waitUntil([&] { return entered.load(); }));
    Thread::sleep(30);
    EXPECT_FALSE(acquired.load());
    semaphore.release();
    EXPECT_TRUE(waitUntil([&] { return acquired.load(); }));
    acquirer.join();
    EXPECT_FALSE(semaphore.attempt(0));
}

TEST(SemaphoreTest, AttemptWithoutFreePermitAndNoTimeOutGivesFalse) {
    // A negative time must behave like zero, not like waiting without limit.
    for (int64_t timeout : {0, -5, -1'000'000}) {
        SCOPED_TRACE(timeout);
        Semaphore semaphore(0);
        EXPECT_FALSE(semaphore.attempt(timeout));
    }
}

TEST(SemaphoreTest, AttemptTakesAFreePermitAtOnce) {
    Semaphore semaphore;
    EXPECT_TRUE(semaphore.attempt(1000));
    EXPECT_FALSE(semaphore.attempt(0));
}

TEST(SemaphoreTest, AttemptGivesUpAfterTheTimeOut) {
    Semaphore semaphore(0);
    EXPECT_FALSE(semaphore.attempt(20));
    semaphore.release();
    EXPECT_TRUE(semaphore.attempt(0));  // giving up took nothing
}

TEST(SemaphoreTest, AttemptTakesAPermitReleasedWhileItWaits) {
    // INT64_MAX would overflow if simply added to a current time, yet it has to act as a very long
    // wait.
    for (const int64_t timeout : {int64_t{600'000}, INT64_MAX}) {
        SCOPED_TRACE(timeout);
        Semaphore semaphore(0);
        // -1 means the attempt has not returned yet, which keeps it apart from 0, a failed
        // attempt.
        std::atomic<int> result{-1};
        FunctionThread waiter([&] { result = semaphore.attempt(timeout) ? 1 : 0; });
        waiter.start();
        // The release may come before or after the waiter reaches attempt. Both orders must give
        // 1, because an unclaimed permit stays available.
        semaphore.release();
        EXPECT_TRUE(waitUntil([&] { return result != -1; }));
        EXPECT_EQ(result.load(), 1);
        waiter.join();
    }
}

TEST(SemaphoreTest, PendingMarkFailsOnceAndIsConsumed) {
    struct Case {
        const char* name;
        std::function<void(Semaphore&)> call;
    };
    const Case cases[] = {
        {"acquire", [](Semaphore& s) { s.acquire(); }},
        {"attempt", [](Semaphore& s) { EXPECT_TRUE(s.attempt(0)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Semaphore semaphore;  // a permit is free: only the mark can make the first call fail
        // The test marks its own thread, so the call below meets the mark on entry and no second
        // thread is needed.
        Thread::interruptCurrent();
        EXPECT_THROW(c.call(semaphore), InterruptedException);
        EXPECT_FALSE(Thread::interrupted());
        EXPECT_NO_THROW(c.call(semaphore));  // the permit was not taken by the failed call
    }
}

TEST(SemaphoreTest, InterruptedWaiterLeavesTheNextPermitToAnother) {
    Semaphore semaphore(0);
    std::atomic<int> interruptedCalls{0};
    std::atomic<int> acquiredCalls{0};
    std::atomic<int> waiting{0};
    auto body = [&] {
        // Counted before acquire, so the interrupt may arrive before the first thread blocks. The
        // outcome is the same, since a pending mark makes acquire throw.
        ++waiting;
        try {
            semaphore.acquire();
            ++acquiredCalls;
        } catch (const InterruptedException&) {
            ++interruptedCalls;
        }
    };
    FunctionThread first(body);
    FunctionThread second(body);
    first.start();
    second.start();
    ASSERT_TRUE(waitUntil([&] { return waiting == 2; }));
    first.interrupt();
    // Has to come before the release. Otherwise the first thread might take the only permit,
    // leaving the second blocked and its join waiting forever.
    EXPECT_TRUE(waitUntil([&] { return interruptedCalls == 1; }));
    semaphore.release();
    EXPECT_TRUE(waitUntil([&] { return acquiredCalls == 1; }));
    first.join();
    second.join();
    EXPECT_EQ(interruptedCalls.load(), 1);
}

}  // namespace
