#include "kavro/util/EventDispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "EventTestSupport.h"
#include "kavro/util/Debugger.h"
#include "kavro/util/TimerEvent.h"
#include "kavro/util/TimerListener.h"

using eventtest::DebugCapture;
using eventtest::FakeClock;
using eventtest::SleepGate;
using eventtest::waitUntil;
using kavro::util::Debugger;
using kavro::util::Event;
using kavro::util::EventDispatcher;
using kavro::util::EventListener;
using kavro::util::TimerEvent;
using kavro::util::TimerListener;

namespace {

const std::string STARTED_LINE = "EventDispatcher thread started.";
const std::string STOPPED_LINE = "EventDispatcher thread stopped.";

// Records the names of the events delivered to it, and runs an optional action on each.
class ProbeListener : public virtual EventListener {
  public:
    std::function<void(const std::string&)> onDelivery;

    void receive(const std::string& name) {
        {
            std::lock_guard<std::mutex> hold(guard);
            seen.push_back(name);
        }
        if (onDelivery) onDelivery(name);
    }
    std::vector<std::string> delivered() {
        std::lock_guard<std::mutex> hold(guard);
        return seen;
    }
    size_t count() { return delivered().size(); }

  private:
    std::mutex guard;
    std::vector<std::string> seen;
};

// An event kind of its own, delivered through the dispatcher's hook the way socket events are.
class ProbeEvent : public Event {
  public:
    ProbeEvent(std::string name, ProbeListener* target, int32_t delay)
        : Event(7, nullptr, target, delay), name(std::move(name)), probe(target) {}

  protected:
    void deliver() const override { probe->receive(name); }

  private:
    const std::string name;
    ProbeListener* const probe;
};

std::shared_ptr<const Event> probe(const std::string& name, ProbeListener& listener, int32_t delay = 0) {
    return std::make_shared<ProbeEvent>(name, &listener, delay);
}

class RecordingTimerListener : public TimerListener {
  public:
    void handleTimerEvent(const std::shared_ptr<const TimerEvent>& event) override {
        std::lock_guard<std::mutex> hold(guard);
        events.push_back(event);
    }
    size_t count() {
        std::lock_guard<std::mutex> hold(guard);
        return events.size();
    }
    std::shared_ptr<const TimerEvent> first() {
        std::lock_guard<std::mutex> hold(guard);
        return events.front();
    }

  private:
    std::mutex guard;
    std::vector<std::shared_ptr<const TimerEvent>> events;
};

// A dispatcher whose back-off sleeps wait for the test: it is parked in its first sleep once ready() returns.
class GatedDispatcherTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(gate.waitForSleeps(1)); }
    // Lets the parked dispatcher make passes until it parks in its next sleep.
    void runOnePass() {
        const size_t before = gate.count();
        gate.allow(1);
        ASSERT_TRUE(gate.waitForSleeps(before + 1));
    }

    FakeClock clock;
    SleepGate gate;
    ProbeListener listener;
    std::unique_ptr<EventDispatcher> dispatcher = std::make_unique<EventDispatcher>(gate.sleeper());
};

TEST_F(GatedDispatcherTest, IdleBackOffGrowsByTenToTheMaximumAndRestartsAfterADelivery) {
    gate.allow(12);
    ASSERT_TRUE(gate.waitForSleeps(13));  // parked in the thirteenth sleep
    dispatcher->addEvent(probe("due", listener));
    const size_t parkedAt = gate.count();
    listener.onDelivery = [&](const std::string&) { EXPECT_EQ(gate.count(), parkedAt); };
    gate.allow(2);
    ASSERT_TRUE(gate.waitForSleeps(15));
    EXPECT_EQ(listener.delivered(), std::vector<std::string>{"due"});
    const std::vector<int32_t> expected{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 100, 100, 100, 10, 20};
    EXPECT_EQ(gate.recorded(), expected);
}

TEST_F(GatedDispatcherTest, DeliversDueEntriesInQueueOrderAndLetsLaterShorterOnesOvertake) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, int32_t>> events;  // name and delay, in order of addition
        int64_t advanceBeforeFirstPass;
        std::vector<std::string> afterFirstPass;
        std::vector<std::string> afterAll;  // once the clock is far past every due time
    };
    const Case cases[] = {
        {"later event with no delay overtakes", {{"A", 50}, {"B", 0}}, 0, {"B"}, {"B", "A"}},
        {"both due when looked at go in queue order", {{"A", 30}, {"B", 0}}, 30, {"A", "B"}, {"A", "B"}},
        {"same due time in order of addition",
         {{"A", 0}, {"B", 0}, {"C", 0}},
         0,
         {"A", "B", "C"},
         {"A", "B", "C"}},
        {"not yet due holds back nothing",
         {{"A", 10}, {"B", 0}, {"C", 20}, {"D", 5}},
         7,
         {"B", "D"},
         {"B", "D", "A", "C"}},
        {"due one tick late", {{"A", 50}}, 49, {}, {"A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeListener local;
        for (const auto& [name, delay] : c.events) dispatcher->addEvent(probe(name, local, delay));
        clock.advance(c.advanceBeforeFirstPass);
        runOnePass();
        EXPECT_EQ(local.delivered(), c.afterFirstPass);
        clock.advance(1000);
        runOnePass();
        EXPECT_EQ(local.delivered(), c.afterAll);
    }
}

TEST_F(GatedDispatcherTest, EventDueExactlyAtItsTimeIsDelivered) {
    dispatcher->addEvent(probe("A", listener, 50));
    clock.advance(49);
    runOnePass();
    EXPECT_EQ(listener.count(), 0u);
    clock.advance(1);
    runOnePass();
    EXPECT_EQ(listener.count(), 1u);
}

TEST_F(GatedDispatcherTest, SettingTheClockBackPostponesQueuedEvents) {
    const int64_t made = clock.get();
    dispatcher->addEvent(probe("A", listener, 100));
    clock.set(made - 1000 + 100);  // 100 ms after the clock went back by 1000
    runOnePass();
    EXPECT_EQ(listener.count(), 0u);
    clock.set(made + 99);
    runOnePass();
    EXPECT_EQ(listener.count(), 0u);
    clock.set(made + 100);
    runOnePass();
    EXPECT_EQ(listener.count(), 1u);
}

TEST_F(GatedDispatcherTest, EventAddedByAListenerWaitsForTheNextPass) {
    // "first" adds "second" and stops the dispatcher: the pass under way still delivers what was queued at
    // its start (bar the one entry the interruption skips), but never the entry added during it.
    listener.onDelivery = [&](const std::string& name) {
        if (name != "first") return;
        dispatcher->addEvent(probe("second", listener));
        dispatcher->interrupt();
    };
    dispatcher->addEvent(probe("first", listener));
    dispatcher->addEvent(probe("skipped", listener));
    dispatcher->addEvent(probe("third", listener));
    gate.allow(1);
    dispatcher->join();
    EXPECT_EQ(listener.delivered(), (std::vector<std::string>{"first", "third"}));
}

TEST_F(GatedDispatcherTest, EventAddedByAListenerIsDeliveredWithoutASleepInBetween) {
    listener.onDelivery = [&](const std::string& name) {
        if (name == "first") dispatcher->addEvent(probe("second", listener));
    };
    dispatcher->addEvent(probe("first", listener));
    const size_t parkedAt = gate.count();
    runOnePass();
    EXPECT_EQ(listener.delivered(), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(gate.count(), parkedAt + 1);  // the passes that delivered did not sleep
    EXPECT_EQ(gate.recorded().back(), 10);
}

TEST_F(GatedDispatcherTest, EntriesNotYetDueStayAheadOfThoseAddedAfterThemAcrossPasses) {
    // A and C wait while B goes out; B adds D, due at the same time as A and C. Once all three are due they
    // leave in queue order, so the waiting entries kept their places ahead of the one added during the pass.
    listener.onDelivery = [&](const std::string& name) {
        if (name == "B") dispatcher->addEvent(probe("D", listener, 100));
    };
    dispatcher->addEvent(probe("A", listener, 100));
    dispatcher->addEvent(probe("B", listener));
    dispatcher->addEvent(probe("C", listener, 100));
    runOnePass();  // delivers B, then an idle pass looks at A, C and D
    runOnePass();  // one more idle pass over all three
    EXPECT_EQ(listener.delivered(), std::vector<std::string>{"B"});
    clock.advance(100);
    dispatcher->addEvent(probe("E", listener));
    runOnePass();
    EXPECT_EQ(listener.delivered(), (std::vector<std::string>{"B", "A", "C", "D", "E"}));
}

TEST_F(GatedDispatcherTest, InterruptFromAnotherThreadDuringAPassSkipsOneEntryAndKeepsTheRestQueued) {
    // A's listener holds the pass until the test thread has stopped the dispatcher: the pass runs to its end,
    // the look after the interruption skips B, and B and the entry that is not due stay queued.
    std::mutex monitor;
    std::condition_variable changed;
    bool inA = false;
    bool stopped = false;
    listener.onDelivery = [&](const std::string& name) {
        if (name != "A") return;
        std::unique_lock<std::mutex> lock(monitor);
        inA = true;
        changed.notify_all();
        changed.wait(lock, [&] { return stopped; });
    };
    const auto skipped = probe("B", listener);
    const auto waiting = probe("later", listener, 3'600'000);
    dispatcher->addEvent(probe("A", listener));
    dispatcher->addEvent(skipped);
    dispatcher->addEvent(waiting);
    dispatcher->addEvent(probe("C", listener));
    gate.allow(1);
    {
        std::unique_lock<std::mutex> lock(monitor);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return inA; }));
        dispatcher->interrupt();
        stopped = true;
        changed.notify_all();
    }
    dispatcher->join();
    EXPECT_EQ(listener.delivered(), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(skipped.use_count(), 2);  // still held by the queue
    EXPECT_EQ(waiting.use_count(), 2);
}

TEST_F(GatedDispatcherTest, SelfInterruptSkipsExactlyTheNextEntryWhichStaysQueued) {
    DebugCapture capture(Debugger::DEBUG);
    listener.onDelivery = [&](const std::string& name) {
        if (name == "A") dispatcher->interrupt();
    };
    const auto skipped = probe("B", listener);
    dispatcher->addEvent(probe("A", listener));
    dispatcher->addEvent(skipped);
    dispatcher->addEvent(probe("C", listener));
    dispatcher->addEvent(probe("D", listener));
    gate.allow(1);
    dispatcher->join();
    EXPECT_EQ(listener.delivered(), (std::vector<std::string>{"A", "C", "D"}));
    EXPECT_EQ(skipped.use_count(), 2);  // still held by the queue, never delivered
    EXPECT_EQ(capture.occurrences(STOPPED_LINE), 1u);
}

TEST_F(GatedDispatcherTest, AListenerThatMarksItsOwnThreadSkipsTheNextLookAndTheDispatcherRunsOn) {
    // A mark that does not come from interrupt(): the listener of "mark" calls Thread::interruptCurrent(),
    // that of "mark, post" then posts "posted". The look after the mark consumes it and skips its entry,
    // which stays queued for the next pass; a post consumes it instead and is dropped. "wait" is not due for
    // an hour. Rows: the entries in queue order and what the passes up to the next sleep deliver; then a
    // later post still arrives.
    struct Row {
        const char* name;
        std::vector<std::string> entries;
        std::vector<std::string> delivered;
    };
    const Row rows[] = {
        {"the next entry waits for the next pass", {"mark", "B", "C"}, {"mark", "C", "B"}},
        {"the skipped look is at an entry not due", {"mark", "wait", "B"}, {"mark", "B"}},
        {"the last entry's mark is consumed by the next pass", {"wait", "mark"}, {"mark"}},
        {"a post consumes the mark and is dropped", {"mark, post", "B"}, {"mark, post", "B"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProbeListener local;
        local.onDelivery = [&](const std::string& name) {
            if (name.rfind("mark", 0) == 0) kavro::util::Thread::interruptCurrent();
            if (name == "mark, post") dispatcher->addEvent(probe("posted", local));
        };
        for (const std::string& name : row.entries) {
            dispatcher->addEvent(probe(name, local, name == "wait" ? 3'600'000 : 0));
        }
        runOnePass();
        EXPECT_EQ(local.delivered(), row.delivered);
        dispatcher->addEvent(probe("later", local));
        runOnePass();
        ASSERT_EQ(local.count(), row.delivered.size() + 1) << "the dispatcher stopped";
        EXPECT_EQ(local.delivered().back(), "later");
    }
}

TEST_F(GatedDispatcherTest, InterruptCutsTheSleepShortAndDiscardsQueuedAndLaterEvents) {
    DebugCapture capture(Debugger::DEBUG);
    dispatcher->addEvent(probe("queued", listener));
    dispatcher->interrupt();  // the dispatcher is parked in a sleep that only an interruption ends
    dispatcher->join();
    const auto late = probe("late", listener);
    dispatcher->addEvent(late);
    EXPECT_EQ(late.use_count(), 1);  // not queued
    EXPECT_EQ(listener.count(), 0u);
    EXPECT_EQ(capture.occurrences(STOPPED_LINE), 1u);
    dispatcher.reset();
    EXPECT_EQ(capture.occurrences(STOPPED_LINE), 1u);
}

TEST_F(GatedDispatcherTest, UndeliverableEventsAreRemovedWhenDueAndReachNobody) {
    RecordingTimerListener timerListener;
    const std::vector<std::shared_ptr<const Event>> undeliverable{
        std::make_shared<TimerEvent>(TimerEvent::TIMER_TICKED, nullptr, nullptr, 0, 1),
        std::make_shared<Event>(1, nullptr, &listener, 0),  // a kind without delivery
        std::make_shared<Event>(1, nullptr, nullptr, 0),
        std::make_shared<ProbeEvent>("no target", nullptr, 0),
    };
    for (const auto& event : undeliverable) dispatcher->addEvent(event);
    dispatcher->addEvent(
        std::make_shared<TimerEvent>(TimerEvent::TIMER_TICKED, nullptr, &timerListener, 0, 5));
    dispatcher->addEvent(nullptr);
    runOnePass();
    for (const auto& event : undeliverable) EXPECT_EQ(event.use_count(), 1);
    EXPECT_EQ(listener.count(), 0u);
    ASSERT_EQ(timerListener.count(), 1u);
    EXPECT_EQ(timerListener.first()->getTicks(), 5);
}

TEST_F(GatedDispatcherTest, FailingListenerIsReportedAndThePassGoesOn) {
    DebugCapture capture(Debugger::ERROR);
    listener.onDelivery = [](const std::string& name) {
        if (name == "fails") throw std::runtime_error("listener broke");
        if (name == "throws anything") throw 42;
    };
    dispatcher->addEvent(probe("fails", listener));
    dispatcher->addEvent(probe("throws anything", listener));
    dispatcher->addEvent(probe("fine", listener));
    runOnePass();
    EXPECT_EQ(listener.delivered(), (std::vector<std::string>{"fails", "throws anything", "fine"}));
    EXPECT_NE(capture.text().find("listener broke"), std::string::npos);
    EXPECT_NE(capture.text().find("unknown exception"), std::string::npos);
    // Still running and accepting.
    dispatcher->addEvent(probe("later", listener));
    runOnePass();
    EXPECT_EQ(listener.count(), 4u);
}

TEST_F(GatedDispatcherTest, ListenerMayDestroyTheDispatcherOnItsOwnThread) {
    DebugCapture capture(Debugger::DEBUG);
    std::atomic<bool> destroyed{false};
    listener.onDelivery = [&](const std::string& name) {
        if (name != "destroy") return;
        dispatcher.reset();  // must neither join itself nor leave the thread on freed memory
        destroyed = true;
    };
    dispatcher->addEvent(probe("destroy", listener));
    dispatcher->addEvent(probe("after", listener));
    gate.allow(1);
    ASSERT_TRUE(waitUntil([&] { return capture.occurrences(STOPPED_LINE) == 1; }));
    EXPECT_TRUE(destroyed.load());
    // The destructor's interruption skips the next entry; the pass delivers the rest.
    EXPECT_EQ(listener.delivered(), (std::vector<std::string>{"destroy"}));
}

TEST(EventDispatcherTest, RealSleepDeliversAndWritesStartAndStopLinesOnce) {
    DebugCapture capture(Debugger::DEBUG);
    ProbeListener listener;
    {
        EventDispatcher dispatcher;
        dispatcher.addEvent(probe("A", listener, 20));
        ASSERT_TRUE(waitUntil([&] { return listener.count() == 1; }));
    }
    EXPECT_EQ(capture.occurrences(STARTED_LINE), 1u);
    EXPECT_EQ(capture.occurrences(STOPPED_LINE), 1u);
    EXPECT_LT(capture.text().find(STARTED_LINE), capture.text().find(STOPPED_LINE));
}

TEST(EventDispatcherTest, LinesAreHiddenAtErrorLevel) {
    DebugCapture capture(Debugger::ERROR);
    { EventDispatcher dispatcher; }
    EXPECT_EQ(capture.text(), "");
}

TEST(EventDispatcherTest, ManyPostingThreadsLoseNothing) {
    ProbeListener listener;
    EventDispatcher dispatcher;
    constexpr int threads = 4;
    constexpr int perThread = 200;
    {
        std::vector<std::unique_ptr<eventtest::FunctionThread>> posters;
        for (int t = 0; t < threads; ++t) {
            posters.push_back(std::make_unique<eventtest::FunctionThread>([&, t] {
                for (int i = 0; i < perThread; ++i) dispatcher.addEvent(probe(std::to_string(t), listener));
            }));
            posters.back()->start();
        }
    }
    ASSERT_TRUE(waitUntil([&] { return listener.count() == threads * perThread; }));
    // Each poster's events arrive in the order it posted them (all due at once): nothing to check beyond the
    // count, since every one of a poster's events carries the same name.
}

// A bound against hangs only: these tests post tens of thousands of events, which a loaded machine may take
// seconds to deliver.
bool waitLong(const std::function<bool()>& cond) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Far more than the queue holds without falling back on its overflow.
constexpr int BURST = 50000;

// Expects delivered to equal expected, naming the first position where they differ (they are long).
void expectSame(const std::vector<std::string>& delivered, const std::vector<std::string>& expected) {
    EXPECT_EQ(delivered.size(), expected.size());
    for (size_t i = 0; i < std::min(delivered.size(), expected.size()); ++i) {
        if (delivered[i] != expected[i]) {
            ADD_FAILURE() << "position " << i << " holds " << delivered[i] << ", not " << expected[i];
            return;
        }
    }
}

// first, then the numbers from 0 to count - 1 but skipped, then the names of last.
std::vector<std::string> numbered(const std::string& first, int count, int skipped = -1,
                                  const std::vector<std::string>& last = {}) {
    std::vector<std::string> names{first};
    for (int i = 0; i < count; ++i) {
        if (i != skipped) names.push_back(std::to_string(i));
    }
    names.insert(names.end(), last.begin(), last.end());
    return names;
}

// Checks that delivered holds first, then the numbers from 0 to count - 1 in order.
void expectNumbered(const std::vector<std::string>& delivered, const std::string& first, int count) {
    expectSame(delivered, numbered(first, count));
}

// A thread that calls enter() waits there until the test releases it.
class Hold {
  public:
    void enter() {
        std::unique_lock<std::mutex> lock(guard);
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    }
    // Waits (up to 30 s) until a thread has entered.
    bool waitHeld() {
        std::unique_lock<std::mutex> lock(guard);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return held; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(guard);
        released = true;
        changed.notify_all();
    }

  private:
    std::mutex guard;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
};

// Releases a hold when the test leaves its scope, also by a failed assertion, before the threads it held are
// joined (declare it after them).
class Releases {
  public:
    explicit Releases(Hold& hold) : hold(hold) {}
    ~Releases() { hold.release(); }
    Releases(const Releases&) = delete;
    Releases& operator=(const Releases&) = delete;

  private:
    Hold& hold;
};

TEST(EventDispatcherTest, EventsPostedWhileAListenerHoldsTheThreadArriveInTheOrderPosted) {
    ProbeListener listener;
    Hold hold;
    listener.onDelivery = [&](const std::string& name) {
        if (name == "hold") hold.enter();
    };
    EventDispatcher dispatcher;
    const Releases releases(hold);
    dispatcher.addEvent(probe("hold", listener));
    ASSERT_TRUE(hold.waitHeld());
    // While the thread is held: the first half from this thread, then the second from another one.
    for (int i = 0; i < BURST / 2; ++i) dispatcher.addEvent(probe(std::to_string(i), listener));
    {
        eventtest::FunctionThread poster([&] {
            for (int i = BURST / 2; i < BURST; ++i) dispatcher.addEvent(probe(std::to_string(i), listener));
        });
        poster.start();
        poster.join();
    }
    hold.release();
    // And more while it works through them.
    for (int i = BURST; i < 2 * BURST; ++i) dispatcher.addEvent(probe(std::to_string(i), listener));
    ASSERT_TRUE(waitLong([&] { return listener.count() == 2 * BURST + 1; }));
    expectNumbered(listener.delivered(), "hold", 2 * BURST);
}

TEST(EventDispatcherTest, AListenerThatPostsMoreThanTheQueueHoldsIsNotHeldUpAndItsEventsKeepTheirOrder) {
    ProbeListener listener;
    EventDispatcher dispatcher;
    std::atomic<bool> posted{false};
    listener.onDelivery = [&](const std::string& name) {
        if (name != "burst") return;
        for (int i = 0; i < BURST; ++i) dispatcher.addEvent(probe(std::to_string(i), listener));
        posted = true;
    };
    dispatcher.addEvent(probe("burst", listener));
    ASSERT_TRUE(waitLong([&] { return posted.load(); }));
    ASSERT_TRUE(waitLong([&] { return listener.count() == BURST + 1; }));
    expectNumbered(listener.delivered(), "burst", BURST);
}

TEST(EventDispatcherTest, APostThatRunsOutOfMemoryInTheOverflowFailsAloneAndTheQueueGoesOn) {
    // The dispatcher thread is held while a thread of its own posts past the ring, and the fifth allocation
    // for the overflow fails: that post throws, every other one arrives in order, and so does a later one.
    ProbeListener listener;
    Hold hold;
    listener.onDelivery = [&](const std::string& name) {
        if (name == "hold") hold.enter();
    };
    std::atomic<int> allocations{0};
    EventDispatcher::Seams seams;
    seams.overflowAllocation = [&] {
        if (++allocations == 5) throw std::bad_alloc();
    };
    EventDispatcher dispatcher(seams);
    const Releases releases(hold);
    dispatcher.addEvent(probe("hold", listener));
    ASSERT_TRUE(hold.waitHeld());
    constexpr int posts = static_cast<int>(EventDispatcher::RING_SIZE) + 100;
    std::vector<int> failed;
    {
        eventtest::FunctionThread poster([&] {
            for (int i = 0; i < posts; ++i) {
                try {
                    dispatcher.addEvent(probe(std::to_string(i), listener));
                } catch (const std::bad_alloc&) {
                    failed.push_back(i);
                }
            }
        });
        poster.start();
    }
    ASSERT_EQ(failed.size(), 1u);
    hold.release();
    dispatcher.addEvent(probe("later", listener));
    EXPECT_TRUE(waitLong([&] { return listener.count() == static_cast<size_t>(posts) + 1; }));
    expectSame(listener.delivered(), numbered("hold", posts, failed[0], {"later"}));
}

TEST(EventDispatcherTest, TheDispatcherRunningOutOfMemoryForItsPassLosesNothingAndRunsOn) {
    // The dispatcher thread is held while more is posted than the ring holds, so its next passes take from
    // the ring and from the overflow; the allocations for the list of its passes fail as each case says.
    // Every event still arrives once, in order, and so does a later one.
    struct Case {
        const char* name;
        std::function<bool(int growth)> fails;  // growth counts from 1
    };
    const std::vector<Case> cases = {
        {"the first growth fails", [](int growth) { return growth == 1; }},
        {"every growth after the first fails", [](int growth) { return growth > 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeListener listener;
        Hold hold;
        listener.onDelivery = [&](const std::string& name) {
            if (name == "hold") hold.enter();
        };
        std::atomic<int> growths{0};
        std::atomic<int> failures{0};
        EventDispatcher::Seams seams;
        seams.passGrowth = [&] {
            if (!c.fails(++growths)) return;
            ++failures;
            throw std::bad_alloc();
        };
        EventDispatcher dispatcher(seams);
        const Releases releases(hold);
        dispatcher.addEvent(probe("hold", listener));
        ASSERT_TRUE(hold.waitHeld());
        constexpr int posts = static_cast<int>(EventDispatcher::RING_SIZE) + 100;
        for (int i = 0; i < posts; ++i) dispatcher.addEvent(probe(std::to_string(i), listener));
        hold.release();
        EXPECT_TRUE(waitLong([&] { return listener.count() == static_cast<size_t>(posts) + 1; }));
        dispatcher.addEvent(probe("later", listener));
        EXPECT_TRUE(waitLong([&] { return listener.count() == static_cast<size_t>(posts) + 2; }));
        expectSame(listener.delivered(), numbered("hold", posts, -1, {"later"}));
        EXPECT_GT(failures.load(), 0);
    }
}

TEST(EventDispatcherTest, APostHeldBetweenItsNumberAndItsPlaceHoldsBackTheLaterOnesWhichThenArriveInOrder) {
    // The first post is held after it took its number while more than the ring holds are posted behind it:
    // nothing goes out meanwhile (the queue's order is the numbers'), and once it is let go everything
    // arrives once, in order, the held one first.
    eventtest::SleepGate gate;
    ProbeListener listener;
    Hold post;
    EventDispatcher::Seams seams;
    seams.sleep = gate.sleeper();
    seams.numbered = [&](uint64_t number) {
        if (number == 0) post.enter();
    };
    EventDispatcher dispatcher(seams);
    ASSERT_TRUE(gate.waitForSleeps(1));
    eventtest::FunctionThread poster([&] { dispatcher.addEvent(probe("held", listener)); });
    const Releases releases(post);
    poster.start();
    ASSERT_TRUE(post.waitHeld());
    constexpr int behind = static_cast<int>(EventDispatcher::RING_SIZE) + 1000;
    for (int i = 0; i < behind; ++i) dispatcher.addEvent(probe(std::to_string(i), listener));
    gate.allow(1);
    ASSERT_TRUE(gate.waitForSleeps(2));  // a pass that began after the posts has looked at the queue
    EXPECT_EQ(listener.count(), 0u);
    post.release();
    poster.join();
    gate.open();
    EXPECT_TRUE(waitLong([&] { return listener.count() == static_cast<size_t>(behind) + 1; }));
    expectNumbered(listener.delivered(), "held", behind);
}

}  // namespace
