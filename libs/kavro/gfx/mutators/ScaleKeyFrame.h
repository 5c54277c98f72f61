// ScaleKeyFrame: a scale change of both axes, each on its own, over the key frame's duration. Immutable.
#pragma once

#include <cstdint>

#include "kavro/gfx/mutators/KeyFrame.h"

namespace kavro::gfx::mutators {

class ScaleKeyFrame : public KeyFrame {
  public:
    // One factor serves both axes: start 1, stop 2 is passed on as 1, 1, 2, 2.
    ScaleKeyFrame(int64_t time, double startScale, double stopScale)
        : ScaleKeyFrame(time, startScale, startScale, stopScale, stopScale) {}
    // The start pair comes before the stop pair, so scales 1, 2, 3, 4 take X from 1 to 3 and Y
    // from 2 to 4.
    ScaleKeyFrame(int64_t time, double startScaleX, double startScaleY, double stopScaleX, double stopScaleY)
        : KeyFrame(time),
          startScaleX(startScaleX),
          startScaleY(startScaleY),
          stopScaleX(stopScaleX),
          stopScaleY(stopScaleY) {}

    double getStartScaleX() const { return startScaleX; }
    double getStartScaleY() const { return startScaleY; }
    double getStopScaleX() const { return stopScaleX; }
    double getStopScaleY() const { return stopScaleY; }

  private:
    // Being const, the four scales also rule out assigning one key frame to another.
    const double startScaleX;
    const double startScaleY;
    const double stopScaleX;
    const double stopScaleY;
};

}  // namespace kavro::gfx::mutators
