// OpacityKeyFrame: an opacity change from startOpacity to stopOpacity over the key frame's duration.
// Immutable.
#pragma once

#include <cstdint>

#include "kavro/gfx/mutators/KeyFrame.h"

namespace kavro::gfx::mutators {

class OpacityKeyFrame : public KeyFrame {
  public:
    OpacityKeyFrame(int64_t time, double startOpacity, double stopOpacity)
        : KeyFrame(time), startOpacity(startOpacity), stopOpacity(stopOpacity) {}

    double getStartOpacity() const { return startOpacity; }
    double getStopOpacity() const { return stopOpacity; }

  private:
    const double startOpacity;
    const double stopOpacity;
};

}  // namespace kavro::gfx::mutators
