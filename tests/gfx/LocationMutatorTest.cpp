/*
 * Checks where a mutator puts its element at chosen times, along straight lines and along quarter
 * ellipses. Each test adds key frames, starts the mutator at the frozen time T and then reads the
 * element's location after an update at T plus some milliseconds. Expected points on arcs are
 * worked out from centre, radii and angle, not taken from the mutator.
 */
#include "kavro/gfx/mutators/LocationMutator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "EngineTestSupport.h"
#include "kavro/gfx/mutators/LocationKeyFrame.h"

using namespace enginetest;
using namespace kavro::gfx::mutators;

namespace {

constexpr int64_t T = 4'000'000;

class LocationMutatorTest : public ::testing::Test {
  protected:
    FrozenClock clock{T};
    std::shared_ptr<Probe> element = probe("e");

    // The time t counts from T, not from the previous call; the update moves the element, and the
    // location is read back from it.
    QPoint at(LocationMutator& m, int64_t t) {
        m.update(T + t);
        return element->getLocation();
    }
};

TEST_F(LocationMutatorTest, StraightLinesTruncateTowardZero) {
    LocationMutator m(element, nullptr);
    m.addKeyFrame(std::make_shared<LocationKeyFrame>(100, 10, 0, 0, 0));
    m.addKeyFrame(std::make_shared<LocationKeyFrame>(100, 0, 0, -10, 20));
    m.start();
    // The finished coordinate loses its fraction, not the distance: 10 - 5.5 = 4.5 gives 4. In the
    // second key frame -5.5 gives -5, where rounding down would give -6.
    EXPECT_EQ(at(m, 55), QPoint(4, 0));
    EXPECT_EQ(at(m, 155), QPoint(-5, 11));
    EXPECT_EQ(at(m, 200), QPoint(-10, 20));
    EXPECT_FALSE(m.isRunning());
}

TEST_F(LocationMutatorTest, ClockwiseQuarterFromTheExample) {
    LocationMutator m(element, nullptr);
    m.addKeyFrame(std::make_shared<LocationKeyFrame>(100, 0, 0, 100, 50, true, true));
    m.start();
    // The centre is (0, 50) with radii 100 and 50, and the arc runs from 270 to 360 degrees.
    // Halfway, at 315, x is 70.7 and y is 50 - 35.4 = 14.6, cut to (70, 14).
    EXPECT_EQ(at(m, 50), QPoint(70, 14));
}

// Each row of the arc table: the arc starts at the start point, passes the hand-computed half-way point
// and ends on the stop point.
TEST_F(LocationMutatorTest, QuarterEllipseTable) {
    const double d = std::cos(std::numbers::pi / 4);  // cos 45 = sin 45
    // The radii are 100 and 50 in each row, and the centre is a corner of the box around both
    // points. As y grows downward, a growing angle runs clockwise.
    const struct {
        bool clockwise;
        int x0, y0, x1, y1;
        int cx, cy;
        int a0;  // angle at the start, degrees; the half-way angle is a0 + 45 x direction
        int direction;
    } rows[] = {
        {true, 0, 0, 100, 50, 0, 50, 270, +1},   {true, 100, 0, 0, 50, 0, 0, 0, +1},
        {true, 0, 50, 100, 0, 100, 50, 180, +1}, {true, 100, 50, 0, 0, 100, 0, 90, +1},
        {false, 0, 0, 100, 50, 100, 0, 180, -1}, {false, 100, 0, 0, 50, 100, 50, 270, -1},
        {false, 0, 50, 100, 0, 0, 0, 90, -1},    {false, 100, 50, 0, 0, 0, 50, 0, -1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << (r.clockwise ? "cw " : "ccw ") << r.x0 << "," << r.y0 << " -> "
                                          << r.x1 << "," << r.y1);
        LocationMutator m(element, nullptr);
        m.addKeyFrame(std::make_shared<LocationKeyFrame>(100, r.x0, r.y0, r.x1, r.y1, true, r.clockwise));
        // A pass begins at the clock's time and at() counts from T, so the two must agree.
        clock.set(T);
        m.start();
        const QPoint start = at(m, 0);
        // One pixel of slack, because a tiny rounding error in sine or cosine can push a whole
        // number just below itself before it is truncated.
        EXPECT_NEAR(start.x(), r.x0, 1);
        EXPECT_NEAR(start.y(), r.y0, 1);
        const double half = (r.a0 + 45 * r.direction) * std::numbers::pi / 180;
        const QPoint middle = at(m, 50);
        EXPECT_EQ(middle.x(), static_cast<int>(std::trunc(r.cx + 100 * std::cos(half))));
        EXPECT_EQ(middle.y(), static_cast<int>(std::trunc(r.cy + 50 * std::sin(half))));
        // A second check of x that uses cos 45 with the sign of the half-way angle instead of the
        // computed cosine.
        EXPECT_NEAR(middle.x(), r.cx + 100 * d * (std::cos(half) > 0 ? 1 : -1), 1);
        EXPECT_EQ(at(m, 100), QPoint(r.x1, r.y1));
    }
}

TEST_F(LocationMutatorTest, KeyFrameValues) {
    LocationKeyFrame plain(10, 1, 2, 3, 4);
    EXPECT_FALSE(plain.isElliptical());
    EXPECT_FALSE(plain.isClockwise());
    EXPECT_EQ(plain.getStartX(), 1);
    EXPECT_EQ(plain.getStartY(), 2);
    EXPECT_EQ(plain.getStopX(), 3);
    EXPECT_EQ(plain.getStopY(), 4);
    LocationKeyFrame arc(10, 1, 2, 3, 4, true, false);
    EXPECT_TRUE(arc.isElliptical());
    EXPECT_FALSE(arc.isClockwise());
}

}  // namespace
