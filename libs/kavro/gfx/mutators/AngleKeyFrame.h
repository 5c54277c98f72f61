// AngleKeyFrame: a rotation from startAngle to stopAngle degrees over the key frame's duration. Immutable.
#pragma once

#include <cstdint>

#include "kavro/gfx/mutators/KeyFrame.h"

namespace kavro::gfx::mutators {

class AngleKeyFrame : public KeyFrame {
  public:
    AngleKeyFrame(int64_t time, int32_t startAngle, int32_t stopAngle)
        : KeyFrame(time), startAngle(startAngle), stopAngle(stopAngle) {}

    int32_t getStartAngle() const { return startAngle; }
    int32_t getStopAngle() const { return stopAngle; }

  private:
    const int32_t startAngle;
    const int32_t stopAngle;
};

}  // namespace kavro::gfx::mutators
