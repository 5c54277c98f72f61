// ImageIndexKeyFrame: the frames a sprite-sheet element shows over the key frame's duration: one constant
// frame (imageIndex 0 or more), a run from startIndex to stopIndex, or a list of frames. Key frames that
// carry a list are passed over by the image-index mutator while it interpolates (see ImageIndexMutator).
// Immutable.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "kavro/gfx/mutators/KeyFrame.h"

namespace kavro::gfx::mutators {

class ImageIndexKeyFrame : public KeyFrame {
  public:
    // A list of frames (or none); imageIndex -1.
    ImageIndexKeyFrame(int64_t time, std::optional<std::vector<int32_t>> frames)
        : KeyFrame(time), frames(std::move(frames)) {}
    // One constant frame.
    ImageIndexKeyFrame(int64_t time, int32_t index) : KeyFrame(time), imageIndex(index) {}
    // A run of frames; imageIndex -1.
    ImageIndexKeyFrame(int64_t time, int32_t startIndex, int32_t stopIndex)
        : KeyFrame(time), startIndex(startIndex), stopIndex(stopIndex) {}

    const std::optional<std::vector<int32_t>>& getFrames() const { return frames; }
    int32_t getImageIndex() const { return imageIndex; }
    int32_t getStartIndex() const { return startIndex; }
    int32_t getStopIndex() const { return stopIndex; }

  private:
    const std::optional<std::vector<int32_t>> frames;
    const int32_t imageIndex = -1;
    const int32_t startIndex = 0;
    const int32_t stopIndex = 0;
};

}  // namespace kavro::gfx::mutators
