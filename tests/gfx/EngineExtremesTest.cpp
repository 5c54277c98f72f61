// The engine with the largest and smallest values its setters take: every position, size, hot spot,
// interval, time and frame count that the engine adds, subtracts or multiplies stays defined (the sanitizer
// build aborts on an overflow), and results that do not fit are the nearest representable value.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <limits>
#include <numbers>

#include "EngineTestSupport.h"
#include "kavro/gfx/GfxTimer.h"
#include "kavro/gfx/GfxTimerEvent.h"
#include "kavro/gfx/GfxTimerListener.h"
#include "kavro/gfx/ImageManager.h"
#include "kavro/gfx/MouseCursor.h"
#include "kavro/gfx/Sequencer.h"
#include "kavro/gfx/mutators/AngleKeyFrame.h"
#include "kavro/gfx/mutators/AngleMutator.h"
#include "kavro/gfx/mutators/LocationKeyFrame.h"
#include "kavro/gfx/mutators/LocationMutator.h"

using namespace enginetest;
using kavro::gfx::GfxTimer;
using kavro::gfx::GfxTimerEvent;
using kavro::gfx::GfxTimerListener;
using kavro::gfx::ImageManager;
using kavro::gfx::MouseCursor;
using kavro::gfx::Sequencer;
using kavro::gfx::mutators::AngleKeyFrame;
using kavro::gfx::mutators::AngleMutator;
using kavro::gfx::mutators::LocationKeyFrame;
using kavro::gfx::mutators::LocationMutator;
using kavro::gfx::mutators::Mutator;

namespace {

// Every frame time and event time in this file is T plus an offset, and the clock is frozen at T,
// so the elapsed times the tests expect are exact.
constexpr int64_t T = 6'000'000;
constexpr int32_t MIN = INT_MIN;
constexpr int32_t MAX = INT_MAX;
constexpr int64_t MIN64 = std::numeric_limits<int64_t>::min();
constexpr int64_t MAX64 = std::numeric_limits<int64_t>::max();

struct Ticks : GfxTimerListener {
    // Other timer events also reach the handler, so only TIMER_TICKED is counted.
    int ticked = 0;
    void handleGfxTimerEvent(const GfxTimerEvent& event) override {
        if (event.getID() == GfxTimerEvent::TIMER_TICKED) ++ticked;
    }
};

// The members are public because the case bodies are plain lambdas outside the class that work on
// the fixture through a reference.
class EngineExtremesTest : public ::testing::Test {
  public:
    // Declared before the engine, so time already stands still when the engine is constructed and
    // until it is destroyed.
    FrozenClock clock{T};
    Sequencer engine{32, 32};
    std::vector<std::string> log;

    // Each element writes to the one log, so a single expected string checks both what arrived and
    // in which order across elements.
    std::shared_ptr<Probe> element(const std::string& name, int32_t x, int32_t y, int32_t w, int32_t h) {
        auto e = shownProbe(name, &log, x, y, w, h);
        e->setClickable(true);
        return e;
    }
    MouseEvent mouse(int32_t id, int32_t x, int32_t y, int32_t button = MouseEvent::NOBUTTON) {
        return MouseEvent(id, &engine, T, 0, x, y, 1, false, button);
    }
    // Joins and empties the log, so each expectation sees just the entries since the previous
    // call. A call whose result is ignored discards the entries of a set-up step.
    std::string logged() {
        std::string all = joined(log);
        log.clear();
        return all;
    }
};

// The body gets the fixture as an argument because the cases are built before any fixture exists.
struct ExtremeCase {
    const char* name;
    std::function<void(EngineExtremesTest&)> run;
};

// Test logs name a case by its name.
void PrintTo(const ExtremeCase& c, std::ostream* os) {
    *os << c.name;
}

const ExtremeCase cases[] = {
    {"EdgesAndAbsolutePositionsStopAtTheLimits",
     [](EngineExtremesTest&) {
         auto outer = probe("O"), inner = probe("I");
         outer->addChild(inner);
         // The right edge would be MAX + MAX = 4294967294, and so would the child's absolute
         // position; both must stop at MAX rather than wrap to -2.
         outer->setBounds(MAX, MAX, MAX, MAX);
         inner->setBounds(MAX, MAX, MAX, MAX);
         EXPECT_EQ(outer->getRight(), MAX);
         EXPECT_EQ(outer->getBottom(), MAX);
         EXPECT_EQ(inner->getAbsoluteX(), MAX);
         EXPECT_EQ(inner->getAbsoluteY(), MAX);
         outer->setBounds(MIN, MIN, MIN, MIN);
         inner->setBounds(MIN, MIN, MIN, MIN);
         EXPECT_EQ(outer->getRight(), MIN);
         EXPECT_EQ(outer->getBottom(), MIN);
         EXPECT_EQ(inner->getAbsoluteX(), MIN);
         EXPECT_EQ(inner->getAbsoluteY(), MIN);
         EXPECT_EQ(outer->getBounds(), QRect(QPoint(MIN, MIN), QPoint(MIN, MIN)));
         // Here the sum fits and must be exact: MIN + MAX is -1. getRight() is the exclusive edge,
         // while the corners of a QRect are inclusive, so the rectangle ends one less, at -2;
         // height 0 from y 0 likewise gives bottom -1.
         outer->setBounds(MIN, 0, MAX, 0);
         EXPECT_EQ(outer->getRight(), -1);
         EXPECT_EQ(outer->getBounds(), QRect(QPoint(MIN, 0), QPoint(-2, -1)));
         outer->setBounds(MAX, MAX, MAX, MAX);
         EXPECT_EQ(outer->getBounds(), QRect(QPoint(MAX, MAX), QPoint(MAX, MAX)));
         // From MIN to MAX inclusive is 4294967296 pixels, which no 32-bit width can hold, so the
         // size is cut to MAX.
         outer->setBounds(QRect(QPoint(MIN, MIN), QPoint(MAX, MAX)));
         EXPECT_EQ(outer->getWidth(), MAX);
         EXPECT_EQ(outer->getHeight(), MAX);
     }},
    {"FramesHitTestsAndDeliveryAtTheLimits",
     [](EngineExtremesTest& t) {
         // The root covers MIN up to, but not including, MIN + MAX = -1 on both axes.
         auto root = t.element("R", MIN, MIN, MAX, MAX);
         auto inner = t.element("C", MIN, MIN, MAX, MAX);  // absolute position below the 32-bit range
         root->addChild(inner);
         t.engine.setRoot(root);
         EXPECT_TRUE(t.engine.frame(T));
         EXPECT_EQ(t.logged(), "R:update C:update");
         // The child starts at MIN + MIN = -4294967296 and ends below MIN, so the press must land
         // on the root, at local (1, 1). A hit test that worked from the child's clamped absolute
         // position would place it at MIN and give it the press.
         MouseEvent press = t.mouse(MouseEvent::MOUSE_PRESSED, MIN + 1, MIN + 1, MouseEvent::BUTTON1);
         t.engine.mousePressed(press);
         EXPECT_EQ(t.logged(), "R:501@1,1");
         t.engine.setMouseTickDelay(MAX);
         EXPECT_TRUE(t.engine.frame(T + 1000));
         EXPECT_EQ(t.logged(), "R:update C:update");
         // The same frame time as before, so only the changed delay can account for the 508 entry.
         // It comes ahead of the updates, which shows that the tick is delivered before the
         // elements are painted.
         t.engine.setMouseTickDelay(MIN);
         EXPECT_TRUE(t.engine.frame(T + 1000));
         EXPECT_EQ(t.logged(), "R:508@1,1 R:update C:update");
         MouseEvent release = t.mouse(MouseEvent::MOUSE_RELEASED, MAX, MAX, MouseEvent::BUTTON1);
         t.engine.mouseReleased(release);  // nothing there and no focus owner
         // (0, 0) is also outside the root, whose exclusive edge is -1. The expectation below
         // covers the release and the drag together: the root logs one 505 and neither of the two
         // events themselves.
         MouseEvent drag = t.mouse(MouseEvent::MOUSE_DRAGGED, 0, 0);
         t.engine.mouseDragged(drag);
         EXPECT_EQ(t.logged(), "R:505@0,0");
         // Now the child's position overflows upwards, to MAX + MAX, so a move to (MAX, MAX) finds
         // just the root, at local MAX - MAX = 0.
         root->setBounds(MAX, MAX, MAX, MAX);
         inner->setBounds(MAX, MAX, MAX, MAX);
         EXPECT_TRUE(t.engine.frame(T + 2000));
         t.logged();
         MouseEvent move = t.mouse(MouseEvent::MOUSE_MOVED, MAX, MAX);
         t.engine.mouseMoved(move);
         EXPECT_EQ(t.logged(), "R:503@0,0 R:504@0,0");
         // The listing shows the bounds as they were set, relative to the parent, so root and
         // child print the same numbers.
         EXPECT_EQ(t.engine.toString(),
                   "Sequencer list:\n  R [2147483647,2147483647,2147483647,2147483647]\n"
                   "    C [2147483647,2147483647,2147483647,2147483647]\n");
     }},
    {"CursorSheetsAndHotSpots",
     [](EngineExtremesTest& t) {
         auto sheet = ImageManager::createImage(4, 4);
         sheet->getImage().fill(Qt::red);
         // 65536 * 65536 is 4294967296 frames, a product that needs 64 bits.
         MouseCursor many(sheet, 0, 0, 65536, 65536);
         EXPECT_EQ(many.getImageCount(), int64_t{1} << 32);
         many.setImageIndex(MAX);
         EXPECT_EQ(many.getImageIndex(), MAX);
         QImage canvas(8, 8, QImage::Format_ARGB32_Premultiplied);
         canvas.fill(Qt::black);
         {
             // The block ends the painter before the canvas is read.
             QPainter context(&canvas);
             many.update(context, &t.engine);  // frames of 0 x 0: nothing
             // Position and hot spot lie at opposite ends, so their difference is 4294967295 or
             // its negative. The red sheet must land far off the canvas; a wrapped difference
             // would be -1 or 1 and would paint red near the corner.
             for (const auto& [hotSpot, position] : {std::pair{MIN, MAX}, std::pair{MAX, MIN}}) {
                 MouseCursor far(sheet, hotSpot, hotSpot);
                 far.setLocation(position, position);
                 far.update(context, &t.engine);
             }
         }
         EXPECT_EQ(canvas.pixelColor(0, 0), QColor(Qt::black));
         MouseCursor wide(sheet, MIN, MIN, MAX, MAX);
         // Widening one factor first keeps the expected product, 4611686014132420609, in 64-bit
         // arithmetic.
         EXPECT_EQ(wide.getImageCount(), int64_t{MAX} * MAX);
     }},
    {"TimersWithExtremeIntervalsAndStartTimes",
     [](EngineExtremesTest& t) {
         Ticks a, b, c, d;
         auto late = std::make_shared<GfxTimer>(&a, MAX);
         auto never = std::make_shared<GfxTimer>(&b, MAX);
         auto everyFrame = std::make_shared<GfxTimer>(&c, MIN);
         auto longAgo = std::make_shared<GfxTimer>(&d, MIN);
         for (const auto& timer : {late, never, everyFrame, longAgo}) t.engine.addGfxTimer(timer);
         // Start plus interval passes MAX64 here. For longAgo below, the time elapsed since the
         // start passes it instead.
         never->setStartTime(MAX64 - 5);
         longAgo->setStartTime(MIN64 + 5);
         EXPECT_TRUE(t.engine.frame(T));
         // Exactly MAX after T, so the late timer is due on this frame and not before: an interval
         // counts as over once the elapsed time equals it. A negative interval ticks on both
         // frames.
         EXPECT_TRUE(t.engine.frame(T + int64_t{MAX}));
         EXPECT_EQ(a.ticked, 1);
         EXPECT_EQ(b.ticked, 0);
         EXPECT_EQ(c.ticked, 2);
         EXPECT_EQ(d.ticked, 2);
     }},
    {"MutatorsOfExtremeLengthAndDistance",
     [](EngineExtremesTest&) {
         auto e = probe("e");
         AngleMutator endless(e, nullptr);
         endless.addKeyFrame(std::make_shared<AngleKeyFrame>(MAX64, 0, 90));
         // The two lengths would add up to -2 if they wrapped; the total stops at MAX64.
         endless.addKeyFrame(std::make_shared<AngleKeyFrame>(MAX64, 90, 0));
         EXPECT_EQ(endless.getLength(), MAX64);
         endless.start();
         // After 1000 of MAX64 the angle has moved by about 1e-14 degrees, which is still 0 as a
         // whole number.
         endless.update(T + 1000);
         EXPECT_EQ(e->getAngle(), 0);
         EXPECT_TRUE(endless.isRunning());
         // Quarter ellipses and lines between opposite corners of the 32-bit plane.
         const double r = static_cast<double>(MAX) - MIN;
         for (bool elliptical : {true, false}) {
             SCOPED_TRACE(elliptical ? "elliptical" : "straight");
             LocationMutator across(e, nullptr);
             across.addKeyFrame(
                 std::make_shared<LocationKeyFrame>(100, MIN, MIN, MAX, MAX, elliptical, true));
             across.start();
             across.update(T);
             EXPECT_EQ(e->getLocation(), QPoint(MIN, MIN));
             across.update(T + 50);
             // The arc is centred on (MIN, MAX) with radius r and runs from 270 to 360 degrees, so
             // halfway is 315. That gives about (889516851, -889516852), whereas the straight line
             // passes next to (0, 0).
             const double a = 315.0 * std::numbers::pi / 180.0;
             const QPoint half =
                 elliptical ? QPoint(static_cast<int32_t>(MIN + r * std::cos(a)),
                                     static_cast<int32_t>(MAX + r * std::sin(a)))
                            : QPoint(static_cast<int32_t>(MIN + r / 2), static_cast<int32_t>(MIN + r / 2));
             // One pixel of slack, because the halfway point has a fraction (-0.5 on the straight
             // line) that may be cut on either side. The end points are compared exactly.
             EXPECT_NEAR(e->getX(), half.x(), 1);
             EXPECT_NEAR(e->getY(), half.y(), 1);
             across.update(T + 100);
             EXPECT_EQ(e->getLocation(), QPoint(MAX, MAX));
         }
     }},
    {"PointHelpersAndEventTranslation",
     [](EngineExtremesTest& t) {
         // Half the distance is 2147483647.5. With its fraction dropped before it is added to the
         // start, MIN gives -1 and MAX gives 0, hence the unequal coordinates.
         EXPECT_EQ(Mutator::getLinearLocation(MIN, MAX, MAX, MIN, 0.5), QPoint(-1, 0));
         EXPECT_EQ(Mutator::getLinearLocation(MIN, 0, MAX, 0, 1.0), QPoint(MAX, 0));
         EXPECT_EQ(Mutator::getEllipseLocation(MAX, MIN, MAX, MAX, 0.0, 0.0), QPoint(MAX, MIN));
         EXPECT_EQ(Mutator::getEllipseLocation(MIN, MIN, MAX, MAX, 0.0, 0.5), QPoint(MIN, MIN));
         EXPECT_EQ(Mutator::getEllipseLocation(MAX, 0, MAX, 0, 0, 90, 1.0).x(), MAX);
         MouseEvent up = t.mouse(MouseEvent::MOUSE_MOVED, MAX, MIN);
         up.translatePoint(MAX, MIN);
         EXPECT_EQ(up.getPoint(), QPoint(MAX, MIN));
         // The second move starts from the clamped point, so the first is not undone: MAX + MIN is
         // -1 on both axes, although the exact sum of all the x values would be 2147483646.
         up.translatePoint(MIN, MAX);
         EXPECT_EQ(up.getPoint(), QPoint(-1, -1));
     }},
};

class EngineExtremesCases : public EngineExtremesTest, public ::testing::WithParamInterface<ExtremeCase> {};

// Each case runs on a fresh fixture, so clock, engine and log carry nothing over from the case
// before.
TEST_P(EngineExtremesCases, StayDefined) {
    GetParam().run(*this);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Setters, EngineExtremesCases, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
