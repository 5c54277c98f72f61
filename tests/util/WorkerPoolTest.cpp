#include "kavro/util/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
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

}  // namespace
