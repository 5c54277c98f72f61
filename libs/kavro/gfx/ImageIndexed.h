// ImageIndexed: an element that shows one frame of a picture sheet and can be told which one. The image-index
// mutator drives every element that implements it (the sprite-sheet element of the widget library does).
// Called on the frame-loop thread under the engine's lock, like every mutation.
#pragma once

#include <cstdint>

namespace kavro::gfx {

class ImageIndexed {
  public:
    virtual ~ImageIndexed() = default;
    // Shows the frame; an index outside the sheet is ignored by the implementation.
    virtual void setImageIndex(int32_t index) = 0;
};

}  // namespace kavro::gfx
