#include "kavro/util/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "EventTestSupport.h"

using eventtest::waitUntil;
using kavro::util::WorkerPool;

namespace {

// Calls run(count, ...) and checks every index was called exactly once.
void expectEveryIndexOnce(WorkerPool& pool, size_t count) {
    std::vector<std::atomic<int>> calls(count);
    pool.run(count, [&](size_t i) { ++calls[i]; });
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(calls[i].load(), 1) << "index " << i;
}

// Each of the two calls waits until the other one has begun, so one runs on the helper and one on the caller,
// and both throw while the other is still inside the job.
TEST(WorkerPoolTest, ThrowsOnHelperAndCallerReachTheCallerAfterBothEnded) {
    WorkerPool pool(1);
    ASSERT_EQ(pool.size(), 1u);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> entered{0};
    std::atomic<int> onCaller{0};
    std::atomic<int> left{0};
    std::string message;
    try {
        pool.run(2, [&](size_t) {
            ++entered;
            const bool bothIn = waitUntil([&] { return entered.load() == 2; });
            const bool mine = std::this_thread::get_id() == caller;
            if (mine) ++onCaller;
            ++left;
            if (!bothIn) throw std::logic_error("the other call never began");
            throw std::runtime_error(mine ? "caller" : "helper");
        });
        ADD_FAILURE() << "run returned although both calls threw";
    } catch (const std::runtime_error& error) {
        message = error.what();
    }
    EXPECT_TRUE(message == "caller" || message == "helper") << message;
    EXPECT_EQ(onCaller.load(), 1);
    EXPECT_EQ(left.load(), 2);  // both calls had ended when run threw
    expectEveryIndexOnce(pool, 64);
}

// One call throws; every other call is still made before run rethrows, on the pool's threads and without them.
TEST(WorkerPoolTest, OneThrowingCallLeavesTheOthersMadeAndThePoolUsable) {
    struct Case {
        const char* name;
        size_t threads;
        size_t count;
        size_t throwing;
    };
    const Case cases[] = {
        {"no threads: the caller alone", 0, 3, 1},
        {"a single call", 2, 1, 0},
        {"first of many", 2, 50, 0},
        {"last of many", 2, 50, 49},
        {"middle of many on many threads", 4, 200, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkerPool pool(c.threads);
        auto calls = std::make_unique<std::vector<std::atomic<int>>>(c.count);
        bool threw = false;
        try {
            pool.run(c.count, [&](size_t i) {
                ++(*calls)[i];
                if (i == c.throwing) throw std::out_of_range("index " + std::to_string(i));
            });
        } catch (const std::out_of_range& error) {
            threw = true;
            EXPECT_EQ(std::string(error.what()), "index " + std::to_string(c.throwing));
        }
        EXPECT_TRUE(threw);
        // Read before anything else runs: run has returned, so no call may still be on its way.
        for (size_t i = 0; i < c.count; ++i) EXPECT_EQ((*calls)[i].load(), 1) << "index " << i;
        expectEveryIndexOnce(pool, 2 * c.count + 1);
    }
}

// Ends the program when the watched counter stops moving for a while: a run that never returns cannot be
// failed any other way, since its threads can be neither joined nor left behind.
class Watchdog {
  public:
    Watchdog(const std::atomic<size_t>& progress, std::function<std::string()> describe)
        : progress(progress), describe(std::move(describe)), thread([this] { watch(); }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(guard);
            stopping = true;
        }
        stop.notify_all();
        thread.join();
    }

  private:
    static constexpr std::chrono::seconds patience{10};

    void watch() {
        std::unique_lock lock(guard);
        size_t seen = progress.load();
        auto since = std::chrono::steady_clock::now();
        while (!stop.wait_for(lock, std::chrono::milliseconds(20), [this] { return stopping; })) {
            const size_t now = progress.load();
            if (now != seen) {
                seen = now;
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since > patience) {
                std::fprintf(stderr, "WorkerPoolTest: no run returned for %lld s: %s\n",
                             static_cast<long long>(patience.count()), describe().c_str());
                std::fflush(stderr);
                std::abort();
            }
        }
    }

    const std::atomic<size_t>& progress;
    const std::function<std::string()> describe;
    std::mutex guard;
    std::condition_variable stop;
    bool stopping = false;
    std::thread thread;
};

// Back to back, runs alternate between a small and a larger count, as the network passes (three threads) and
// the commits of files (fifteen) do: a pool thread that wakes late for one run, or is still claiming when it
// ends, must take no part in the next. Each index is called exactly once per run, nothing past the count is
// called, and every run returns. In the rows with late threads the caller pauses after each small run, so
// that threads woken for it come to claim after it returned, and a claim made in that pause is held until
// the next run has made a call.
TEST(WorkerPoolTest, BackToBackRunsOfChangingCountsCallEachIndexOnce) {
    struct Case {
        const char* name;
        size_t threads;
        size_t small;
        size_t large;
        size_t runs;
        bool late;
    };
    const Case cases[] = {
        {"15 threads, 2 and 30 calls, late threads", 15, 2, 30, 1000, true},
        {"15 threads, 2 and 15 calls, late threads", 15, 2, 15, 1000, true},
        {"3 threads, 2 and 4 calls, late threads", 3, 2, 4, 1000, true},
        {"3 threads, 2 and 8 calls, late threads", 3, 2, 8, 1000, true},
        {"15 threads, 2 and 30 calls", 15, 2, 30, 20000, false},
        {"3 threads, 2 and 8 calls", 3, 2, 8, 20000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkerPool pool(c.threads);
        ASSERT_EQ(pool.size(), c.threads);
        std::vector<std::atomic<int>> calls(c.large);
        std::atomic<size_t> returned{0};
        std::atomic<size_t> calledIn{0};  // the last run (counted from 1) whose job was called
        std::atomic<size_t> pauseAfter{0};
        std::atomic<bool> paused{false};
        std::atomic<bool> over{false};
        std::atomic<bool> twice{false};
        if (c.late) {
            pool.setClaimPause([&] {
                if (!paused.load()) return;
                const size_t after = pauseAfter.load();
                while (calledIn.load() <= after && !over.load()) {
                    std::this_thread::sleep_for(std::chrono::microseconds(10));
                }
            });
        }
        Watchdog watchdog(returned, [&] {
            return std::string(c.name) + ", run " + std::to_string(returned.load() + 1) +
                   (twice.load() ? ", an index was called twice" : "");
        });
        for (size_t run = 0; run < c.runs; ++run) {
            const size_t count = run % 2 == 0 ? c.small : c.large;
            pool.run(count, [&](size_t i) {
                calledIn = run + 1;
                if (i >= calls.size() || calls[i].fetch_add(1) != 0) twice = true;
            });
            ++returned;
            bool once = !twice.load();
            for (size_t i = 0; i < calls.size(); ++i) once = calls[i].exchange(0) == (i < count ? 1 : 0) && once;
            if (!once) {
                ADD_FAILURE() << "run " << run + 1 << " of " << count << " calls did not call each index once";
                break;
            }
            if (c.late && count == c.small) {
                pauseAfter = run + 1;
                paused = true;
                std::this_thread::sleep_for(std::chrono::microseconds(20));
                paused = false;
            }
        }
        over = true;
    }
}

}  // namespace
