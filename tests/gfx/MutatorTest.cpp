// The mutator base (advancing, passes, events, failures, helpers) and the angle, opacity and scale mutators.
#include "kavro/gfx/mutators/Mutator.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <stdexcept>

#include "EngineTestSupport.h"
#include "kavro/gfx/Sequencer.h"
#include "kavro/gfx/mutators/AngleKeyFrame.h"
#include "kavro/gfx/mutators/AngleMutator.h"
#include "kavro/gfx/mutators/MutatorEvent.h"
#include "kavro/gfx/mutators/MutatorListener.h"
#include "kavro/gfx/mutators/OpacityKeyFrame.h"
#include "kavro/gfx/mutators/OpacityMutator.h"
#include "kavro/gfx/mutators/ScaleKeyFrame.h"
#include "kavro/gfx/mutators/ScaleMutator.h"

using namespace enginetest;
using namespace kavro::gfx::mutators;
using kavro::gfx::Sequencer;

namespace {

// The clock is frozen here and a started mutator takes its beginning from the clock, so an update
// at T + n stands n milliseconds into the first pass.
constexpr int64_t T = 3'000'000;

// The id is stored before onEvent runs, so an event whose handler throws is still in the log.
struct EventLog : MutatorListener {
    std::vector<int32_t> ids;
    std::function<void(const MutatorEvent&)> onEvent;
    void handleMutatorEvent(const MutatorEvent& event) override {
        ids.push_back(event.getID());
        if (onEvent) onEvent(event);
    }
    int count(int32_t id) const { return static_cast<int>(std::count(ids.begin(), ids.end(), id)); }
};

// Mutators are given a plain pointer to events. They are locals of the test bodies and so are
// destroyed before the log and the element.
class MutatorTest : public ::testing::Test {
  protected:
    FrozenClock clock{T};
    std::shared_ptr<Probe> element = probe("fx");
    EventLog events;

    // 0 to 90 degrees in 100 ms, then back to 0 in 100 ms.
    std::unique_ptr<AngleMutator> swing() {
        auto m = std::make_unique<AngleMutator>(element, &events);
        m->addKeyFrame(std::make_shared<AngleKeyFrame>(100, 0, 90));
        m->addKeyFrame(std::make_shared<AngleKeyFrame>(100, 90, 0));
        return m;
    }
};

TEST_F(MutatorTest, RegistersWithItsElementAndLeavesOnDestruction) {
    {
        auto m = swing();
        EXPECT_EQ(element->getMutators(), 1);
        EXPECT_EQ(element->getMutator(0), m.get());
        EXPECT_EQ(m->getAnimation(), element);
        // The constructor has already registered the mutator, so this makes a second entry for the
        // same one. Destruction has to clear both, not just the first it finds.
        element->addMutator(m.get());  // duplicates are possible
        EXPECT_EQ(element->getMutators(), 2);
    }
    EXPECT_EQ(element->getMutators(), 0);
    EXPECT_THROW(AngleMutator(nullptr, nullptr), std::invalid_argument);
}

// A mutator may be added to other elements too: whichever goes first, neither keeps a stale entry, also when
// the frame loop runs the list afterwards.
TEST_F(MutatorTest, AddedToAnotherElementLeavesThatListToo) {
    // The element of the mutator is not in this engine's tree. A frame reaches the mutator only
    // through the list of the other element, which is the root.
    Sequencer engine(8, 8);
    auto other = probe("other");
    other->setBounds(0, 0, 8, 8);
    other->setVisible(true);
    engine.setRoot(other);
    {
        auto m = swing();
        other->addMutator(m.get());
        other->addMutator(m.get());
        m->start();
        // The mutator stands in the list twice, yet the angle is 45 and not 90: the value follows
        // from the time handed over, not from the number of updates. It is also set on the
        // mutator's own element, not on the one whose list ran it.
        ASSERT_TRUE(engine.frame(T + 50));
        EXPECT_EQ(element->getAngle(), 45);
        // One call takes off one entry, so of the two duplicates one is left for the destructor to
        // clear.
        other->removeMutator(m.get());
        EXPECT_EQ(other->getMutators(), 1);
    }
    EXPECT_EQ(other->getMutators(), 0);
    EXPECT_EQ(element->getMutators(), 0);
    // This frame walks the list after the mutator is gone; an entry left behind would be called
    // here.
    EXPECT_TRUE(engine.frame(T + 60));
    // An element that goes first leaves the mutator's records.
    auto m = swing();
    auto brief = probe("brief");
    brief->addMutator(m.get());
    brief.reset();
    m.reset();
    EXPECT_EQ(element->getMutators(), 0);
}

TEST_F(MutatorTest, OnePass) {
    auto m = swing();
    EXPECT_EQ(m->getLength(), 200);
    EXPECT_EQ(m->getKeyFrames(), 2);
    // An index past the last key frame gives null instead of failing.
    EXPECT_EQ(m->getKeyFrame(2), nullptr);
    m->start();
    EXPECT_TRUE(m->isRunning());
    EXPECT_EQ(m->getLoops(), 1);
    const struct {
        int64_t at;
        // At T + 100 the end of the first key frame and the start of the second are both 90. At T
        // + 199 the angle is 90 - 89.1 = 0.9, which is cut to 0.
        int32_t angle;
    } steps[] = {{T + 0, 0}, {T + 50, 45}, {T + 100, 90}, {T + 150, 45}, {T + 199, 0}};
    for (const auto& s : steps) {
        m->update(s.at);
        EXPECT_EQ(element->getAngle(), s.angle) << s.at;
    }
    // The pass is over when the time reaches its full length of 200. The final value is set, and a
    // single pass ends without a looped event.
    m->update(T + 199 + 1);
    EXPECT_EQ(element->getAngle(), 0);
    EXPECT_FALSE(m->isRunning());
    EXPECT_EQ(events.ids, (std::vector<int32_t>{MutatorEvent::MUTATOR_STARTED, MutatorEvent::MUTATOR_ENDED}));
}

TEST_F(MutatorTest, SecondPassCarriesTheTimePastTheEnd) {
    auto m = swing();
    m->start(2);
    m->update(T + 230);
    EXPECT_EQ(events.count(MutatorEvent::MUTATOR_LOOPED), 1);
    // T + 230 is 30 ms beyond the end of the first pass. That rest is carried into the second one:
    // 90 x 0.3 = 27.
    EXPECT_EQ(element->getAngle(), 27);
    m->update(T + 250);
    EXPECT_EQ(element->getAngle(), 45);  // the new pass began at T + 200
    m->update(T + 400);
    EXPECT_FALSE(m->isRunning());
    EXPECT_EQ(events.count(MutatorEvent::MUTATOR_ENDED), 1);
}

TEST_F(MutatorTest, LoopCounts) {
    {
        // A loop count of 0 is taken as a single pass; only the -1 used below runs without end.
        auto m = swing();
        m->start(0);  // one pass
        m->update(T + 200);
        EXPECT_FALSE(m->isRunning());
    }
    // Both mutators report to the same log, so the events of the first are dropped before the
    // second is counted.
    events.ids.clear();
    auto endless = swing();
    endless->start(-1);
    // Each update falls exactly on the end of a pass, so five updates give five looped events, and
    // the endless count stays at -1.
    for (int pass = 1; pass <= 5; ++pass) endless->update(T + 200 * pass);
    EXPECT_EQ(events.count(MutatorEvent::MUTATOR_LOOPED), 5);
    EXPECT_TRUE(endless->isRunning());
    EXPECT_EQ(endless->getLoops(), -1);
}

TEST_F(MutatorTest, LongPauseEndsOnePassPerUpdate) {
    auto m = swing();
    m->start(3);
    // The time is five pass lengths on, but an update finishes at most one pass. It therefore
    // takes three updates at the same time to use up the three passes: two loop and the last one
    // ends.
    m->update(T + 1000);
    EXPECT_EQ(events.count(MutatorEvent::MUTATOR_LOOPED), 1);
    m->update(T + 1000);
    EXPECT_EQ(events.count(MutatorEvent::MUTATOR_LOOPED), 2);
    m->update(T + 1000);
    EXPECT_EQ(events.count(MutatorEvent::MUTATOR_ENDED), 1);
    EXPECT_FALSE(m->isRunning());
}

TEST_F(MutatorTest, EndlessZeroLengthMutatorNeverOverflows) {
    AngleMutator m(element, &events);
    m.addKeyFrame(std::make_shared<AngleKeyFrame>(0, 0, 90));
    m.start(-1);
    // Each of these updates finishes a whole pass. If the endless count were lowered every time,
    // or passes were caught up inside one update, the loop would show it.
    for (int i = 0; i < 100000; ++i) m.update(T + i);
    EXPECT_TRUE(m.isRunning());
    EXPECT_EQ(m.getLoops(), -1);
    EXPECT_EQ(element->getAngle(), 90);  // every pass ends at once with the final value
}

TEST_F(MutatorTest, GuardsWhileRunning) {
    auto m = swing();
    m->stop();  // idle: nothing
    EXPECT_TRUE(events.ids.empty());
    m->start();
    // A start while running is ignored: it neither begins again nor sends a second started event.
    m->start();
    EXPECT_EQ(events.count(MutatorEvent::MUTATOR_STARTED), 1);
    // The key frames are fixed while the mutator runs, so adding and clearing are both ignored and
    // the length stays at 200. After stop() the same calls work again.
    m->addKeyFrame(std::make_shared<AngleKeyFrame>(100, 0, 1));
    m->clearKeyFrames();
    EXPECT_EQ(m->getKeyFrames(), 2);
    EXPECT_EQ(m->getLength(), 200);
    m->update(T + 50);
    m->stop();
    EXPECT_FALSE(m->isRunning());
    EXPECT_EQ(events.count(MutatorEvent::MUTATOR_STOPPED), 1);
    EXPECT_EQ(element->getAngle(), 45);  // the property keeps its last value
    // Null is ignored even when idle, so the list holds no empty entries.
    m->addKeyFrame(nullptr);
    EXPECT_EQ(m->getKeyFrames(), 2);
    m->clearKeyFrames();
    EXPECT_EQ(m->getLength(), 0);
    // A new start begins from the first key frame.
    m->addKeyFrame(std::make_shared<AngleKeyFrame>(100, 10, 20));
    // The clock is moved on because start() reads it: at T + 550 the pass is 50 ms old, and 10 to
    // 20 is at 15.
    clock.set(T + 500);
    m->start();
    m->update(T + 550);
    EXPECT_EQ(element->getAngle(), 15);
}

TEST_F(MutatorTest, KeyFrameDurations) {
    // A negative duration becomes 0, so a key frame cannot shorten the total length.
    EXPECT_EQ(AngleKeyFrame(-5, 0, 0).getTime(), 0);
    EXPECT_EQ(AngleKeyFrame(0, 0, 0).getTime(), 0);
    EXPECT_EQ(AngleKeyFrame(7, 1, 2).getTime(), 7);
}

// The failure comes from the update, not from start(). It is caught and reported there, so
// update() returns normally and the listener still hears that the mutator ended.
TEST_F(MutatorTest, NoKeyFrameIsAFailureThatEndsTheMutator) {
    CapturedDiagnostics diagnostics(kavro::util::Debugger::ERROR);
    AngleMutator m(element, &events);
    m.start();
    m.update(T + 10);
    EXPECT_EQ(diagnostics.count("Mutator.mutate() caught exception."), 1);
    EXPECT_EQ(events.count(MutatorEvent::MUTATOR_ENDED), 1);
    EXPECT_FALSE(m.isRunning());
}

TEST_F(MutatorTest, KeyFrameOfAnotherKindIsAFailure) {
    CapturedDiagnostics diagnostics(kavro::util::Debugger::ERROR);
    AngleMutator m(element, &events);
    // The key frame is accepted without a check of its kind; the mismatch shows only when an
    // update tries to use it.
    m.addKeyFrame(std::make_shared<OpacityKeyFrame>(100, 0.0, 1.0));
    m.start();
    m.update(T + 10);
    EXPECT_EQ(diagnostics.count("Mutator.mutate() caught exception."), 1);
    EXPECT_FALSE(m.isRunning());
}

TEST_F(MutatorTest, ListenerFailingOnLoopedEndsTheMutator) {
    CapturedDiagnostics diagnostics(kavro::util::Debugger::ERROR);
    auto m = swing();
    events.onEvent = [](const MutatorEvent& e) {
        if (e.getID() == MutatorEvent::MUTATOR_LOOPED) throw std::runtime_error("listener");
    };
    // The mutator is endless, so only the exception can end it. It is thrown at T + 210, when the
    // first pass is over.
    m->start(-1);
    m->update(T + 210);
    EXPECT_FALSE(m->isRunning());
    // The event whose handler threw is in the list too, since the log stores the id first.
    EXPECT_EQ(events.ids, (std::vector<int32_t>{1, 3, 4}));
}

TEST_F(MutatorTest, EventText) {
    // The size is set because the event's text contains the bounds of the mutator's element.
    element->setSize(8, 8);
    AngleMutator m(element, nullptr);
    EXPECT_EQ(MutatorEvent(MutatorEvent::MUTATOR_ENDED, &m).toString(),
              "MutatorEvent (id=MUTATOR_ENDED, source=AngleMutator (fx [0,0,8,8]))\n");
    // An unknown id is printed as its number and a missing source as null.
    EXPECT_EQ(MutatorEvent(12, nullptr).toString(), "MutatorEvent (id=12, source=null)\n");
    m.setMutatorListener(&events);
    EXPECT_EQ(m.getMutatorListener(), &events);
}

TEST_F(MutatorTest, Helpers) {
    // A time past the length still gives a value below 1, here 0.5 for 150 of 100. A length of
    // zero or less gives 0.0 instead of a division.
    EXPECT_DOUBLE_EQ(Mutator::fraction(150, 100), 0.5);
    EXPECT_DOUBLE_EQ(Mutator::fraction(5, 0), 0.0);
    EXPECT_DOUBLE_EQ(Mutator::fraction(5, -3), 0.0);
    // The start plus the truncated distance: 10 + trunc(-5.5) is 5.
    EXPECT_EQ(Mutator::getLinearLocation(10, 0, 0, 0, 0.55), QPoint(5, 0));
    EXPECT_EQ(Mutator::getLinearLocation(0, 0, -10, 10, 0.55), QPoint(-5, 5));
    // An ellipse of radii 10 and 5 turned by 90 degrees: its parameter 0 lies below the centre.
    EXPECT_EQ(Mutator::getEllipseLocation(100, 100, 10, 5, 90.0, 0.0), QPoint(100, 110));
    // The last argument is a part of the full turn, so 0.25 is 90 degrees and lies the short
    // radius of 5 below the centre.
    EXPECT_EQ(Mutator::getEllipseLocation(100, 100, 10, 5, 0.0, 0.25), QPoint(100, 105));
    // This form takes a pair of angles and counts them upward: halfway from 0 to 90 is 45, so x is
    // 100 x 0.707 = 70.7 and y is 50 - 35.4 = 14.6.
    EXPECT_EQ(Mutator::getEllipseLocation(0, 50, 100, 50, 0, 90, 0.5), QPoint(70, 14));
}

TEST_F(MutatorTest, AngleHasNoShortestWay) {
    AngleMutator m(element, nullptr);
    m.addKeyFrame(std::make_shared<AngleKeyFrame>(100, 350, 10));
    m.start();
    m.update(T + 50);
    // The angle runs down from 350 to 10 through 180, the plain mean of both, instead of taking
    // the 20 degrees across 360.
    EXPECT_EQ(element->getAngle(), 180);
    m.update(T + 100);
    EXPECT_EQ(element->getAngle(), 10);
}

TEST_F(MutatorTest, OpacityGoesThroughTheElementsRules) {
    OpacityMutator m(element, &events);
    // The key frame keeps its stop value of 2.0, as 0.5 after a quarter of the time shows. The
    // limit of 1.0 comes from the element: at T + 75 the raw value is 1.5.
    m.addKeyFrame(std::make_shared<OpacityKeyFrame>(100, 0.0, 2.0));
    m.start();
    m.update(T + 25);
    EXPECT_DOUBLE_EQ(element->getOpacity(), 0.5);
    m.update(T + 50);
    EXPECT_DOUBLE_EQ(element->getOpacity(), 1.0);
    m.update(T + 75);
    EXPECT_DOUBLE_EQ(element->getOpacity(), 1.0);
    m.update(T + 100);
    EXPECT_DOUBLE_EQ(element->getOpacity(), 1.0);
    EXPECT_FALSE(m.isRunning());
}

TEST_F(MutatorTest, ScaleAxesAreInterpolatedOnTheirOwn) {
    ScaleMutator m(element, nullptr);
    // The values are start x, start y, stop x, stop y. Halfway x is 2.0 and y, falling from 2.0 to
    // -2.0, is exactly 0.0.
    m.addKeyFrame(std::make_shared<ScaleKeyFrame>(100, 1.0, 2.0, 3.0, -2.0));
    // With two values both axes share one start and one stop. The key frame begins at its own 0.5,
    // not where the one before it left off.
    m.addKeyFrame(std::make_shared<ScaleKeyFrame>(100, 0.5, 1.5));
    m.start();
    m.update(T + 50);
    EXPECT_DOUBLE_EQ(element->getScaleX(), 2.0);
    EXPECT_DOUBLE_EQ(element->getScaleY(), 0.0);
    m.update(T + 150);
    EXPECT_DOUBLE_EQ(element->getScaleX(), 1.0);
    EXPECT_DOUBLE_EQ(element->getScaleY(), 1.0);
    m.update(T + 200);
    EXPECT_DOUBLE_EQ(element->getScaleX(), 1.5);
    EXPECT_DOUBLE_EQ(element->getScaleY(), 1.5);
    ScaleKeyFrame both(10, 0.25, 4.0);
    EXPECT_EQ(both.getStartScaleY(), 0.25);
    EXPECT_EQ(both.getStopScaleX(), 4.0);
}

}  // namespace
