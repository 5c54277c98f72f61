// MainThreadCalls: calls posted from several threads run on the main thread, each once, in each poster's
// order; a call posted by a call runs at a later wake-up; calls still queued when the object goes are
// dropped.
#include "MainThreadCalls.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Runs the main thread's event loop until done() holds or 10 s pass.
template <typename Done>
bool pumpUntil(Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

TEST(MainThreadCallsTest, CallsFromManyThreadsRunOnTheMainThreadOnceInTheOrderOfEachPoster) {
    constexpr int POSTERS = 4;
    constexpr int CALLS = 2000;
    MainThreadCalls calls;
    const std::thread::id mainThread = std::this_thread::get_id();
    // Touched by the calls only, on the main thread: a race here is what the sanitizer build must see.
    std::map<int, std::vector<int>> seen;
    int offThread = 0;
    std::vector<std::thread> posters;
    for (int poster = 0; poster < POSTERS; ++poster) {
        posters.emplace_back([&, poster] {
            for (int i = 0; i < CALLS; ++i) {
                calls.post([&, poster, i] {
                    if (std::this_thread::get_id() != mainThread) ++offThread;
                    seen[poster].push_back(i);
                });
            }
        });
    }
    for (auto& poster : posters) poster.join();
    ASSERT_TRUE(pumpUntil([&] {
        size_t all = 0;
        for (const auto& [poster, order] : seen) all += order.size();
        return all == POSTERS * CALLS;
    }));
    EXPECT_EQ(offThread, 0);
    for (int poster = 0; poster < POSTERS; ++poster) {
        std::vector<int> expected(CALLS);
        for (int i = 0; i < CALLS; ++i) expected[static_cast<size_t>(i)] = i;
        EXPECT_EQ(seen[poster], expected) << "poster " << poster;
    }
}

TEST(MainThreadCallsTest, ACallPostedByACallRunsAndCallsLeftAtTheEndAreDropped) {
    auto ran = std::make_shared<int>(0);
    {
        MainThreadCalls calls;
        calls.post([&calls, ran] {
            ++*ran;
            calls.post([ran] { ++*ran; });
        });
        ASSERT_TRUE(pumpUntil([&] { return *ran == 2; }));
        calls.post([ran] { ++*ran; });
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(*ran, 2) << "the call queued at destruction is dropped";
    EXPECT_EQ(ran.use_count(), 1) << "and released";
}

}  // namespace
