/*
 * Sets an element's angle for a given time: the base class finds the key frame and the fraction,
 * and this code interpolates between its two angles.
 */
#include "kavro/gfx/mutators/AngleMutator.h"

#include <cmath>

#include "kavro/gfx/Animation.h"
#include "kavro/gfx/mutators/AngleKeyFrame.h"

namespace kavro::gfx::mutators {

void AngleMutator::mutate(int64_t t) {
    // Key frames cover half-open ranges, so none is current at the full length and the stop angle
    // is set here.
    if (t == getLength()) {
        const auto& last = as<AngleKeyFrame>(lastKeyFrame());
        element()->setAngle(last.getStopAngle());
        return;
    }
    int64_t offset = 0;
    const KeyFrame* current = currentKeyFrame(t, offset);
    if (!current) return;
    const auto& keyFrame = as<AngleKeyFrame>(*current);
    const double f = fraction(t - offset, keyFrame.getTime());
    const double start = keyFrame.getStartAngle();
    const double value = start + (static_cast<double>(keyFrame.getStopAngle()) - start) * f;
    element()->setAngle(static_cast<int32_t>(std::trunc(value)));
}

}  // namespace kavro::gfx::mutators
