/*
 * Runs timers through a sequencer under a frozen clock and checks the events their listeners
 * receive, in order, as text. A timer takes its start time from the clock when it is added, while
 * due ticks are judged by the time handed to frame, so a test can jump ahead without waiting. The
 * listeners write into one log owned by the fixture, and joined turns it into the string that is
 * compared.
 */
#include "kavro/gfx/GfxTimer.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "EngineTestSupport.h"
#include "kavro/gfx/GfxTimerEvent.h"
#include "kavro/gfx/GfxTimerListener.h"
#include "kavro/gfx/Sequencer.h"

using namespace enginetest;
using kavro::gfx::GfxTimer;
using kavro::gfx::GfxTimerEvent;
using kavro::gfx::GfxTimerListener;
using kavro::gfx::Sequencer;

namespace {

constexpr int64_t T = 5'000'000;

// Records each event as name:event in a vector it does not own, so the vector must outlive the
// listener.
struct TimerLog : GfxTimerListener {
    std::string name;
    std::vector<std::string>* log;
    bool throws = false;
    TimerLog(std::string name, std::vector<std::string>* log) : name(std::move(name)), log(log) {}
    void handleGfxTimerEvent(const GfxTimerEvent& event) override {
        // Indexed by the event ID, so the order of the strings must follow the values of the event
        // constants.
        static const char* const ids[] = {"?", "started", "stopped", "ticked"};
        log->push_back(name + ":" + ids[event.getID()]);
        // The entry is logged before the throw, so a tick that fails still shows in the log.
        if (throws && event.getID() == GfxTimerEvent::TIMER_TICKED)
            throw std::runtime_error("listener failure");
    }
};

class GfxTimerTest : public ::testing::Test {
  protected:
    FrozenClock clock{T};
    Sequencer engine{8, 8};
    std::vector<std::string> log;
    TimerLog a{"A", &log};
    TimerLog b{"B", &log};

    // Clearing first drops the started entries of timers just added, so the result holds the
    // events of this frame alone.
    std::string frameAt(int64_t now) {
        log.clear();
        EXPECT_TRUE(engine.frame(now));
        return joined(log);
    }
};

TEST_F(GfxTimerTest, DefaultsAndSetters) {
    GfxTimer timer(&a);
    EXPECT_EQ(timer.getInterval(), 1000);
    EXPECT_FALSE(timer.removeOnTick());
    EXPECT_EQ(timer.getActionCommand(), std::nullopt);
    EXPECT_EQ(timer.getListener(), &a);
    GfxTimer oneShot(nullptr, -5, true);
    EXPECT_TRUE(oneShot.removeOnTick());
    EXPECT_EQ(oneShot.getInterval(), -5);
    oneShot.setActionCommand("PLAY:x");
    EXPECT_EQ(oneShot.getActionCommand(), "PLAY:x");
}

TEST_F(GfxTimerTest, PeriodicTimerCatchesUpAndKeepsItsPhase) {
    auto timer = std::make_shared<GfxTimer>(&a, 100);
    engine.addGfxTimer(timer);
    EXPECT_EQ(joined(log), "A:started");  // at once, on the caller's thread
    EXPECT_EQ(timer->getStartTime(), T);
    EXPECT_EQ(frameAt(T + 99), "");
    // The interval is 100, so ticks were due at 100, 200 and 300. The start moves to T + 300, not
    // T + 350, which makes the next tick due at T + 400.
    EXPECT_EQ(frameAt(T + 350), "A:ticked A:ticked A:ticked");
    EXPECT_EQ(timer->getStartTime(), T + 300);
    EXPECT_EQ(frameAt(T + 399), "");
    EXPECT_EQ(frameAt(T + 400), "A:ticked");
    EXPECT_EQ(engine.getGfxTimerCount(), 1);
}

TEST_F(GfxTimerTest, IntervalOfZeroOrLessTicksOncePerFrame) {
    for (int32_t interval : {0, -50}) {
        auto timer = std::make_shared<GfxTimer>(&a, interval);
        engine.addGfxTimer(timer);
        EXPECT_EQ(frameAt(T), "A:ticked");
        EXPECT_EQ(frameAt(T + 1000), "A:ticked");
        // Repeating the same time still ticks: with no positive interval the frame counts, not the
        // time passed.
        EXPECT_EQ(frameAt(T + 1000), "A:ticked");
        engine.removeGfxTimer(timer);
    }
}

TEST_F(GfxTimerTest, OneShotTimerIsRemovedWithoutTicking) {
    auto timer = std::make_shared<GfxTimer>(&a, 100, true);
    engine.addGfxTimer(timer);
    EXPECT_EQ(frameAt(T + 50), "");
    EXPECT_EQ(engine.getGfxTimerCount(), 1);
    // When due, this timer reports its removal in place of a tick.
    EXPECT_EQ(frameAt(T + 100), "A:stopped");
    EXPECT_EQ(engine.getGfxTimerCount(), 0);
    EXPECT_EQ(frameAt(T + 1000), "");
}

TEST_F(GfxTimerTest, TimerWithoutListenerNeverFiresAndStays) {
    auto timer = std::make_shared<GfxTimer>(nullptr, 10, true);
    engine.addGfxTimer(timer);
    // The timer is long overdue and set to be removed on its tick, yet without a listener it is
    // neither ticked nor removed.
    EXPECT_EQ(frameAt(T + 100000), "");
    EXPECT_EQ(engine.getGfxTimerCount(), 1);
    EXPECT_EQ(engine.getGfxTimer(0), timer);
    EXPECT_EQ(engine.getGfxTimer(1), nullptr);
    EXPECT_EQ(engine.getGfxTimer(-1), nullptr);
}

TEST_F(GfxTimerTest, AddingTwiceNeitherRestartsNorAnnouncesAgain) {
    auto timer = std::make_shared<GfxTimer>(&a, 100);
    engine.addGfxTimer(timer);
    // Moves the clock so that a wrong restart would show as a start time of T + 50.
    clock.set(T + 50);
    engine.addGfxTimer(timer);
    engine.addGfxTimer(nullptr);
    EXPECT_EQ(joined(log), "A:started");
    EXPECT_EQ(timer->getStartTime(), T);
    EXPECT_EQ(engine.getGfxTimerCount(), 1);
    // Removal announces once; a timer added again after removal starts a new interval.
    log.clear();
    engine.removeGfxTimer(timer);
    engine.removeGfxTimer(timer);
    engine.removeGfxTimer(nullptr);
    EXPECT_EQ(joined(log), "A:stopped");
    engine.addGfxTimer(timer);
    EXPECT_EQ(timer->getStartTime(), T + 50);
}

TEST_F(GfxTimerTest, ServicedFromTheLastToTheFirst) {
    engine.addGfxTimer(std::make_shared<GfxTimer>(&a, 10));
    engine.addGfxTimer(std::make_shared<GfxTimer>(&b, 10));
    EXPECT_EQ(frameAt(T + 10), "B:ticked A:ticked");
}

TEST_F(GfxTimerTest, FailingListenerDisturbsNeitherTheOtherTimersNorTheFrame) {
    a.throws = true;
    auto failing = std::make_shared<GfxTimer>(&a, 10);
    engine.addGfxTimer(std::make_shared<GfxTimer>(&b, 10));
    engine.addGfxTimer(failing);
    // The failing timer was added last and is serviced first. Three ticks are due for both; the
    // exception ends the catch-up of A after one, while B gets all three.
    EXPECT_EQ(frameAt(T + 35), "A:ticked B:ticked B:ticked B:ticked");
    EXPECT_EQ(frameAt(T + 45), "A:ticked B:ticked");
}

TEST_F(GfxTimerTest, ListenerMayRemoveTimersWhileTheyAreServiced) {
    struct Remover : GfxTimerListener {
        Sequencer* engine;
        std::vector<std::shared_ptr<GfxTimer>> victims;
        int ticks = 0;
        void handleGfxTimerEvent(const GfxTimerEvent& event) override {
            // Skipping the other events keeps a removal made below from counting as a tick or
            // starting the loop again.
            if (event.getID() != GfxTimerEvent::TIMER_TICKED) return;
            ++ticks;
            for (auto& v : victims) engine->removeGfxTimer(v);
        }
    } remover;
    remover.engine = &engine;
    auto first = std::make_shared<GfxTimer>(&a, 10);
    auto second = std::make_shared<GfxTimer>(&b, 10);
    auto last = std::make_shared<GfxTimer>(&remover, 10);
    engine.addGfxTimer(first);
    engine.addGfxTimer(second);
    engine.addGfxTimer(last);
    // Includes the timer being serviced. It is reached first, so the other two are stopped before
    // they can tick, although they were due in the same frame.
    remover.victims = {first, second, last};
    log.clear();
    EXPECT_TRUE(engine.frame(T + 10));
    EXPECT_EQ(remover.ticks, 1);
    EXPECT_EQ(engine.getGfxTimerCount(), 0);
    EXPECT_EQ(joined(log), "A:stopped B:stopped");
}

}  // namespace
