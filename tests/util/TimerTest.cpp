/*
 * Checks Timer and TimerEvent against a clock that moves only when a test sets it, so every
 * expected event has an exact time. A test starts a timer, which queues events on the dispatcher;
 * the dispatcher's thread delivers them to the timer, and RecordingListener notes each one with
 * its clock offset. open() releases the dispatcher, and at() moves the clock and waits until the
 * due events are through, so assertions after it see a settled state. What a test does before
 * open() stays queued, which lets it look at a timer whose start event has not arrived yet.
 */
#include "kavro/util/Timer.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "EventTestSupport.h"
#include "kavro/util/EventDispatcher.h"
#include "kavro/util/TimerEvent.h"

using eventtest::FakeClock;
using eventtest::SleepGate;
using kavro::util::EventDispatcher;
using kavro::util::EventListener;
using kavro::util::Timer;
using kavro::util::TimerEvent;
using kavro::util::TimerListener;

namespace {

constexpr int32_t STARTED = TimerEvent::TIMER_STARTED;
constexpr int32_t STOPPED = TimerEvent::TIMER_STOPPED;
constexpr int32_t TICKED = TimerEvent::TIMER_TICKED;

// What a listener saw of one event.
struct Seen {
    int32_t id;
    int32_t ticks;
    // Zero in start events and in the stop event that stop() causes; otherwise the delay the event
    // was posted with.
    int32_t interval;
    int64_t at;  // clock offset from the test's start
    bool operator==(const Seen&) const = default;
};

// Lets gtest print readable values when a comparison of Seen lists fails.
std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << "{id " << s.id << ", ticks " << s.ticks << ", interval " << s.interval << ", at " << s.at
               << "}";
}

// Events arrive on the dispatcher's thread while the test reads from its own, so guard covers the
// lists and the getters return copies rather than references.
class RecordingListener : public TimerListener {
  public:
    RecordingListener(const FakeClock& clock, int64_t origin) : clock(clock), origin(origin) {}

    void handleTimerEvent(const std::shared_ptr<const TimerEvent>& event) override {
        std::lock_guard<std::mutex> hold(guard);
        seen.push_back({event->getID(), event->getTicks(), event->getInterval(), clock.get() - origin});
        events.push_back(event);
        if (timer != nullptr) runningWhenSeen.push_back(timer->isRunning());
    }
    std::vector<Seen> all() {
        std::lock_guard<std::mutex> hold(guard);
        return seen;
    }
    std::vector<std::shared_ptr<const TimerEvent>> objects() {
        std::lock_guard<std::mutex> hold(guard);
        return events;
    }
    std::vector<bool> running() {
        std::lock_guard<std::mutex> hold(guard);
        return runningWhenSeen;
    }

    // Optional: while it is null, running() stays empty. Set it before the timer is started,
    // because the test thread writes it without taking guard.
    const Timer* timer = nullptr;

  private:
    const FakeClock& clock;
    const int64_t origin;
    std::mutex guard;
    std::vector<Seen> seen;
    std::vector<std::shared_ptr<const TimerEvent>> events;
    std::vector<bool> runningWhenSeen;
};

// Timers on a dispatcher that is parked in its first sleep until open() and that reads a frozen clock. Since
// the clock stands still after a test body, events still queued for its timers never fall due after they are
// gone.
class TimerTest : public ::testing::Test {
  protected:
    // Waits until the dispatcher is parked; otherwise it could still deliver a start event before
    // the test has looked at the queued state.
    void SetUp() override { ASSERT_TRUE(gate.waitForSleeps(1)); }
    void open() {
        gate.open();
        settle();
    }
    // Every event due at the current clock has been delivered.
    void settle() { ASSERT_TRUE(gate.settle()); }
    // Moves the clock to an offset from the start and lets the dispatcher catch up.
    void at(int64_t offset) {
        // The offset is absolute, not a step: at(999) followed by at(1000) moves the clock by one
        // millisecond.
        clock.set(origin + offset);
        settle();
    }

    // The order of these members matters: origin is read from clock, the dispatcher takes its
    // sleeper from gate, and the listener uses clock and origin. Destruction runs in reverse, so
    // the dispatcher goes before the gate it sleeps on.
    FakeClock clock;
    const int64_t origin = clock.get();
    SleepGate gate;
    EventDispatcher dispatcher{gate.sleeper()};
    RecordingListener listener{clock, origin};
};

TEST_F(TimerTest, RunByCount) {
    struct Case {
        int32_t count;
        std::vector<Seen> expected;  // up to offset 3000
        bool runningAtEnd;
    };
    // A positive count n gives the start event, n - 1 ticks and a stop event at n intervals: 3
    // yields ticks 2 and 1, then the stop with 0 at 3000. Zero and negative counts run on with an
    // unchanged tick value.
    const Case cases[] = {
        {1, {{STARTED, 1, 0, 0}, {STOPPED, 0, 1000, 1000}}, false},
        {3,
         {{STARTED, 3, 0, 0}, {TICKED, 2, 1000, 1000}, {TICKED, 1, 1000, 2000}, {STOPPED, 0, 1000, 3000}},
         false},
        {0,
         {{STARTED, 0, 0, 0}, {TICKED, 0, 1000, 1000}, {TICKED, 0, 1000, 2000}, {TICKED, 0, 1000, 3000}},
         true},
        {-2,
         {{STARTED, -2, 0, 0}, {TICKED, -2, 1000, 1000}, {TICKED, -2, 1000, 2000}, {TICKED, -2, 1000, 3000}},
         true},
    };
    open();
    // Timers and listeners live to the end: an endless run's next event stays queued for its timer.
    std::vector<std::unique_ptr<RecordingListener>> listeners;
    std::vector<std::unique_ptr<Timer>> timers;
    // Each case gets its own stretch of 20,000 ms, and its listener subtracts the base, so the
    // expected offsets start at 0 in every case. The endless timer still ticks during the last
    // case, but only into its own listener.
    int64_t base = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        RecordingListener& local =
            *listeners.emplace_back(std::make_unique<RecordingListener>(clock, origin + base));
        Timer& timer = *timers.emplace_back(std::make_unique<Timer>(dispatcher, &local));
        local.timer = &timer;
        timer.start(c.count);
        settle();
        for (int64_t step = 1000; step <= 3000; step += 1000) {
            at(base + step - 1);  // one millisecond early: nothing new
            size_t dueSoFar = 0;
            // Expected events strictly before this step: for count 3 at step 2000 these are the
            // start at 0 and the tick at 1000, so 2 while the clock stands at 1999.
            for (const Seen& s : c.expected) dueSoFar += s.at < step ? 1 : 0;
            EXPECT_EQ(local.all().size(), dueSoFar);
            at(base + step);
        }
        EXPECT_EQ(local.all(), c.expected);
        EXPECT_EQ(timer.isRunning(), c.runningAtEnd);
        // The listener saw the timer running from the start event on, and idle at the stop event.
        const std::vector<bool> running = local.running();
        ASSERT_EQ(running.size(), c.expected.size());
        for (size_t i = 0; i < running.size(); ++i) EXPECT_EQ(running[i], c.expected[i].id != STOPPED);
        timer.stop();  // ends the negative run; the endless one ignores it
        base += 20'000;
        at(base);
    }
    EXPECT_FALSE(timers[3]->isRunning());
    EXPECT_TRUE(timers[2]->isRunning());
}

TEST_F(TimerTest, DefaultIntervalIsOneSecondAndRunningOnlyAfterTheStartEventArrives) {
    Timer timer(dispatcher, &listener);
    listener.timer = &timer;
    EXPECT_EQ(timer.getInterval(), 1000);
    timer.start();
    EXPECT_FALSE(timer.isRunning());  // the start event is still queued
    // The count is set by start() itself, while the running flag waits for the event. Delivery of
    // the start event queues the next one and takes the count from 1 to 0, so getTicks() runs one
    // ahead of the last event seen.
    EXPECT_EQ(timer.getTicks(), 1);
    open();
    EXPECT_TRUE(timer.isRunning());
    EXPECT_EQ(timer.getTicks(), 0);
    at(999);
    EXPECT_TRUE(timer.isRunning());
    at(1000);
    EXPECT_FALSE(timer.isRunning());
    EXPECT_EQ(listener.all(), (std::vector<Seen>{{STARTED, 1, 0, 0}, {STOPPED, 0, 1000, 1000}}));
}

TEST_F(TimerTest, EventsAreTheTimersOwnAndPassThroughTheQueue) {
    Timer timer(dispatcher, &listener, 60'000);
    timer.start();
    EXPECT_TRUE(listener.all().empty());  // nothing is delivered on the caller's thread
    open();
    at(60'000);
    const auto events = listener.objects();
    ASSERT_EQ(events.size(), 2u);
    for (const auto& event : events) {
        EXPECT_EQ(event->getSource(), &timer);
        // The timer is its own target: it handles the event first and then passes it on to the
        // listener. The cast gives the base pointer type in which targets are held.
        EXPECT_EQ(event->getTarget(), static_cast<EventListener*>(&timer));
    }
    EXPECT_EQ(listener.all(), (std::vector<Seen>{{STARTED, 1, 0, 0}, {STOPPED, 0, 60'000, 60'000}}));
}

TEST_F(TimerTest, StopOfANegativeRunStopsAtOnceAndDropsTheQueuedTick) {
    Timer timer(dispatcher, &listener);
    open();
    timer.start(-2);
    settle();
    timer.stop();
    settle();
    EXPECT_FALSE(timer.isRunning());
    // The tick queued for 1000 falls due in this jump and must leave no entry. The stop event
    // carries the run's -2 and interval 0, as it was posted without delay.
    at(5000);
    EXPECT_EQ(listener.all(), (std::vector<Seen>{{STARTED, -2, 0, 0}, {STOPPED, -2, 0, 0}}));
}

TEST_F(TimerTest, StopHasNoEffectOnAnEndlessRun) {
    Timer timer(dispatcher, &listener);
    open();
    timer.start(0);
    settle();
    timer.stop();
    at(1000);
    EXPECT_TRUE(timer.isRunning());
    EXPECT_EQ(listener.all(), (std::vector<Seen>{{STARTED, 0, 0, 0}, {TICKED, 0, 1000, 1000}}));
}

TEST_F(TimerTest, StopDuringTheLastIntervalChangesNothing) {
    Timer timer(dispatcher, &listener);
    open();
    timer.start(3);
    settle();
    at(1000);
    at(2000);  // TICKED(1) delivered: the stop event is queued for 3000
    EXPECT_EQ(timer.getTicks(), 0);
    timer.stop();
    at(2999);
    EXPECT_TRUE(timer.isRunning());
    at(3000);
    const std::vector<Seen> seen = listener.all();
    // Start, two ticks and one stop; a fifth entry would mean that stop() had queued a stop event
    // of its own.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen.back(), (Seen{STOPPED, 0, 1000, 3000}));
}

TEST_F(TimerTest, StopBeforeTheStartEventArrivesDoesNothing) {
    Timer timer(dispatcher, &listener);
    timer.start(2);
    // The request is not remembered either: the run goes through its full count of 2.
    timer.stop();  // not running yet
    open();
    at(1000);
    at(2000);
    EXPECT_EQ(listener.all(),
              (std::vector<Seen>{{STARTED, 2, 0, 0}, {TICKED, 1, 1000, 1000}, {STOPPED, 0, 1000, 2000}}));
}

TEST_F(TimerTest, SecondStartBeforeTheFirstArrivesRunsTwoChains) {
    Timer timer(dispatcher, &listener);
    timer.start(0);
    // start() is refused only while the timer is running, and the queued first start has not set
    // that yet. Each start event then queues its own tick, so two arrive per interval.
    timer.start(0);
    open();
    at(1000);
    EXPECT_EQ(listener.all(),
              (std::vector<Seen>{
                  {STARTED, 0, 0, 0}, {STARTED, 0, 0, 0}, {TICKED, 0, 1000, 1000}, {TICKED, 0, 1000, 1000}}));
}

TEST_F(TimerTest, StartWhileRunningDoesNothing) {
    Timer timer(dispatcher, &listener);
    open();
    timer.start(0);
    settle();
    timer.start(5);
    at(1000);
    EXPECT_EQ(timer.getTicks(), 0);
    EXPECT_EQ(listener.all(), (std::vector<Seen>{{STARTED, 0, 0, 0}, {TICKED, 0, 1000, 1000}}));
}

TEST_F(TimerTest, SetIntervalAppliesFromTheNextPostedEvent) {
    Timer timer(dispatcher, &listener);
    open();
    timer.start(0);
    settle();
    timer.setInterval(500);  // the tick already queued keeps its 1000
    EXPECT_EQ(timer.getInterval(), 500);
    at(1000);
    // A tick that came early would be recorded here with offset 1499 and fail the comparison. The
    // one delivered at 1000 posts the next with 500, due at 1500.
    at(1499);
    at(1500);
    EXPECT_EQ(listener.all(),
              (std::vector<Seen>{{STARTED, 0, 0, 0}, {TICKED, 0, 1000, 1000}, {TICKED, 0, 500, 1500}}));
}

TEST_F(TimerTest, IntervalOfZeroAdvancesOncePerPassWithoutSleeping) {
    Timer timer(dispatcher, &listener, 0);
    timer.start(4);
    const size_t sleepsBefore = gate.count();
    // Lets exactly one sleep end. The dispatcher then works through all five events and parks in
    // its next sleep, so the list is complete and stable when it is read.
    gate.allow(1);
    ASSERT_TRUE(gate.waitForSleeps(sleepsBefore + 1));
    EXPECT_EQ(gate.count(), sleepsBefore + 1);  // one idle pass after the whole run
    EXPECT_EQ(listener.all(), (std::vector<Seen>{{STARTED, 4, 0, 0},
                                                 {TICKED, 3, 0, 0},
                                                 {TICKED, 2, 0, 0},
                                                 {TICKED, 1, 0, 0},
                                                 {STOPPED, 0, 0, 0}}));
    EXPECT_FALSE(timer.isRunning());
}

TEST_F(TimerTest, StaleEventOfAStoppedRunIsDroppedWhileIdleAndAdoptedByANewRun) {
    Timer timer(dispatcher, &listener);
    open();
    timer.start(-1);
    settle();
    timer.stop();  // the tick due at 1000 stays queued
    settle();
    at(500);
    timer.start(-1);  // new run from 500: its first tick is due at 1500
    settle();
    // The adopted tick also queues a successor, so from here the run has two chains, one from 1000
    // and one from 1500.
    at(1000);  // the old tick arrives while running again: taken as one of the new run
    at(1500);
    EXPECT_EQ(listener.all(), (std::vector<Seen>{{STARTED, -1, 0, 0},
                                                 {STOPPED, -1, 0, 0},
                                                 {STARTED, -1, 0, 500},
                                                 {TICKED, -1, 1000, 1000},
                                                 {TICKED, -1, 1000, 1500}}));

    Timer idle(dispatcher, &listener);
    idle.start(-1);
    settle();
    idle.stop();
    settle();
    // Taken after the idle timer's start and stop events have arrived, so the loop below looks
    // only at later ones. Both timers share the listener, hence the check by source.
    const size_t before = listener.all().size();
    at(10'000);  // both chains of the first timer tick on; the idle timer's stale tick is dropped
    for (size_t i = before; i < listener.all().size(); ++i)
        EXPECT_NE(listener.objects()[i]->getSource(), &idle);
    timer.stop();
    // The stop event is due at once, so it has to be delivered before the timer goes out of scope.
    settle();
}

TEST_F(TimerTest, TimerWithoutListenerRunsAndEnds) {
    Timer timer(dispatcher, nullptr, 10);
    open();
    timer.start(2);
    settle();
    EXPECT_TRUE(timer.isRunning());
    at(10);
    at(20);
    EXPECT_FALSE(timer.isRunning());
}

TEST_F(TimerTest, TimerOnAStoppedDispatcherNeverStarts) {
    dispatcher.interrupt();
    // Joining first makes sure the dispatcher's thread has ended, so the start event cannot slip
    // through.
    dispatcher.join();
    Timer timer(dispatcher, &listener);
    timer.start();
    EXPECT_FALSE(timer.isRunning());
    EXPECT_TRUE(listener.all().empty());
}

TEST(TimerEventTest, TextForm) {
    struct Case {
        int32_t id;
        int32_t interval;
        int32_t ticks;
        const char* text;
    };
    // An id without a name prints as its number, as 17 does, while UNKNOWN_EVENT has a name of its
    // own. Negative values print unchanged.
    const Case cases[] = {
        {TimerEvent::UNKNOWN_EVENT, 0, 0, "TimerEvent (id=UNKNOWN_EVENT, interval=0, ticks=0)"},
        {TimerEvent::TIMER_STARTED, 0, 3, "TimerEvent (id=TIMER_STARTED, interval=0, ticks=3)"},
        {TimerEvent::TIMER_STOPPED, 60000, 0, "TimerEvent (id=TIMER_STOPPED, interval=60000, ticks=0)"},
        {TimerEvent::TIMER_TICKED, 1000, 2, "TimerEvent (id=TIMER_TICKED, interval=1000, ticks=2)"},
        {TimerEvent::TIMER_TICKED, -5, -2, "TimerEvent (id=TIMER_TICKED, interval=-5, ticks=-2)"},
        {17, 1, 1, "TimerEvent (id=17, interval=1, ticks=1)"},
    };
    for (const Case& c : cases) {
        const TimerEvent event(c.id, nullptr, nullptr, c.interval, c.ticks);
        EXPECT_EQ(event.toString(), c.text);
        EXPECT_EQ(event.getInterval(), c.interval);
        EXPECT_EQ(event.getTicks(), c.ticks);
        EXPECT_EQ(event.getID(), c.id);
    }
}

// The event becomes due exactly when its interval has passed since its creation: not at 249 ms,
// but at 250. The frozen clock keeps the creation time equal to the value read afterwards.
TEST(TimerEventTest, IntervalIsTheDelay) {
    FakeClock clock;
    const TimerEvent event(TimerEvent::TIMER_TICKED, nullptr, nullptr, 250, 0);
    EXPECT_FALSE(event.getWhen(clock.get() + 249));
    EXPECT_TRUE(event.getWhen(clock.get() + 250));
}

}  // namespace
