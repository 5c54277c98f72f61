// LocationKeyFrame: a move from (startX, startY) to (stopX, stopY) over the key frame's duration, along a
// straight line or (elliptical) along a quarter ellipse turning clockwise or not. Immutable.
#pragma once

#include <cstdint>

#include "kavro/gfx/mutators/KeyFrame.h"

namespace kavro::gfx::mutators {

class LocationKeyFrame : public KeyFrame {
  public:
    LocationKeyFrame(int64_t time, int32_t startX, int32_t startY, int32_t stopX, int32_t stopY)
        : LocationKeyFrame(time, startX, startY, stopX, stopY, false, false) {}
    LocationKeyFrame(int64_t time, int32_t startX, int32_t startY, int32_t stopX, int32_t stopY,
                     bool elliptical, bool clockwise)
        : KeyFrame(time),
          startX(startX),
          startY(startY),
          stopX(stopX),
          stopY(stopY),
          elliptical(elliptical),
          clockwise(clockwise) {}

    int32_t getStartX() const { return startX; }
    int32_t getStartY() const { return startY; }
    int32_t getStopX() const { return stopX; }
    int32_t getStopY() const { return stopY; }
    bool isElliptical() const { return elliptical; }
    bool isClockwise() const { return clockwise; }

  private:
    const int32_t startX;
    const int32_t startY;
    const int32_t stopX;
    const int32_t stopY;
    const bool elliptical;
    const bool clockwise;
};

}  // namespace kavro::gfx::mutators
