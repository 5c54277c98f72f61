/*
 * Finds the key frame current at t and interpolates X and Y with one shared fraction, so both axes
 * keep the same pace.
 */
#include "kavro/gfx/mutators/ScaleMutator.h"

#include "kavro/gfx/Animation.h"
#include "kavro/gfx/mutators/ScaleKeyFrame.h"

namespace kavro::gfx::mutators {

void ScaleMutator::mutate(int64_t t) {
    if (t == getLength()) {
        const auto& last = as<ScaleKeyFrame>(lastKeyFrame());
        element()->setScale(last.getStopScaleX(), last.getStopScaleY());
        return;
    }
    int64_t offset = 0;
    const KeyFrame* current = currentKeyFrame(t, offset);
    // Without a current key frame the element keeps its scale.
    if (!current) return;
    const auto& keyFrame = as<ScaleKeyFrame>(*current);
    const double f = fraction(t - offset, keyFrame.getTime());
    // From 1 to 3 at f 0.5 this gives 2.
    const double sx = keyFrame.getStartScaleX() + (keyFrame.getStopScaleX() - keyFrame.getStartScaleX()) * f;
    const double sy = keyFrame.getStartScaleY() + (keyFrame.getStopScaleY() - keyFrame.getStartScaleY()) * f;
    element()->setScale(sx, sy);
}

}  // namespace kavro::gfx::mutators
