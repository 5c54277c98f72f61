#include "kavro/gfx/mutators/LocationMutator.h"

#include <cmath>

#include "kavro/gfx/Animation.h"
#include "kavro/gfx/mutators/LocationKeyFrame.h"

namespace kavro::gfx::mutators {

namespace {

// The point of a quarter-ellipse arc from (x0, y0) to (x1, y1) at the fraction f: the centre and the angle
// range follow from the direction of travel and the turning sense.
QPoint arcPoint(const LocationKeyFrame& k, double f) {
    const int64_t x0 = k.getStartX();
    const int64_t y0 = k.getStartY();
    const int64_t x1 = k.getStopX();
    const int64_t y1 = k.getStopY();
    const int64_t rx = x1 > x0 ? x1 - x0 : x0 - x1;
    const int64_t ry = y1 > y0 ? y1 - y0 : y0 - y1;
    const bool down = y1 > y0;
    const bool right = x1 > x0;
    struct Arc {
        bool centreAtStartX;  // centre (x0, y1) when true, (x1, y0) otherwise
        int32_t start;
        int32_t stop;
    };
    Arc arc;
    if (k.isClockwise()) {
        arc = down ? (right ? Arc{true, 0, 90} : Arc{false, 90, 180})
                   : (right ? Arc{false, 270, 360} : Arc{true, 180, 270});
    } else {
        arc = down ? (right ? Arc{false, 270, 180} : Arc{true, 0, -90})
                   : (right ? Arc{true, 180, 90} : Arc{false, 90, 0});
    }
    const int64_t cx = arc.centreAtStartX ? x0 : x1;
    const int64_t cy = arc.centreAtStartX ? y1 : y0;
    return Mutator::arcLocation(static_cast<double>(cx), static_cast<double>(cy), static_cast<double>(rx),
                                static_cast<double>(ry), arc.start, arc.stop, f);
}

}  // namespace

void LocationMutator::mutate(int64_t t) {
    if (t == getLength()) {
        const auto& last = as<LocationKeyFrame>(lastKeyFrame());
        element()->setLocation(last.getStopX(), last.getStopY());
        return;
    }
    int64_t offset = 0;
    const KeyFrame* current = currentKeyFrame(t, offset);
    if (!current) return;
    const auto& keyFrame = as<LocationKeyFrame>(*current);
    const double f = fraction(t - offset, keyFrame.getTime());
    if (keyFrame.isElliptical()) {
        const QPoint point = arcPoint(keyFrame, f);
        element()->setLocation(point.x(), point.y());
        return;
    }
    // The whole interpolated value is truncated (trunc(4.5) is 4 from 10 towards 0), unlike
    // getLinearLocation, which truncates only the distance travelled.
    const auto along = [f](int32_t start, int32_t stop) {
        return static_cast<int32_t>(std::trunc(start + (static_cast<double>(stop) - start) * f));
    };
    element()->setLocation(along(keyFrame.getStartX(), keyFrame.getStopX()),
                           along(keyFrame.getStartY(), keyFrame.getStopY()));
}

}  // namespace kavro::gfx::mutators
