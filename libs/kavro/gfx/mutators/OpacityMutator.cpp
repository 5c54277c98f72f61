/*
 * Sets the opacity by linear interpolation within the key frame current at t, or to the last
 * frame's stop value at the exact end.
 */
#include "kavro/gfx/mutators/OpacityMutator.h"

#include "kavro/gfx/Animation.h"
#include "kavro/gfx/mutators/OpacityKeyFrame.h"

namespace kavro::gfx::mutators {

void OpacityMutator::mutate(int64_t t) {
    if (t == getLength()) {
        element()->setOpacity(as<OpacityKeyFrame>(lastKeyFrame()).getStopOpacity());
        return;
    }
    int64_t offset = 0;
    const KeyFrame* current = currentKeyFrame(t, offset);
    if (!current) return;
    const auto& keyFrame = as<OpacityKeyFrame>(*current);
    const double f = fraction(t - offset, keyFrame.getTime());
    const double start = keyFrame.getStartOpacity();
    // From 1.0 to 0.2 at f 0.25 this sets 0.8.
    element()->setOpacity(start + (keyFrame.getStopOpacity() - start) * f);
}

}  // namespace kavro::gfx::mutators
