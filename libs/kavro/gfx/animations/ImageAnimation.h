// ImageAnimation: an element that shows one picture, or one frame of a sprite sheet (a picture cut into nx
// columns by ny rows of equal frames, numbered row by row). The image-index mutator picks the frame through
// ImageIndexed.
//
// Ownership: the picture belongs to the managed-image cache and is shared with every other holder of the
// same file name; the element keeps a reference but never frees the picture except by unloading the cache
// entry after the platform reported its contents lost.
//
// Threads: update runs on the frame-loop thread, setImageIndex on the same thread (the mutator) or on an
// application thread holding the engine's lock. The input handlers do nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kavro/gfx/Animation.h"
#include "kavro/gfx/Image.h"
#include "kavro/gfx/ImageIndexed.h"

namespace kavro::gfx::animations {

class ImageAnimation : public Animation, public ImageIndexed {
  public:
    // Each form fails with std::runtime_error when the picture cannot be loaded. nx or ny of 0 or less
    // gives the whole picture as the only frame.
    ImageAnimation(const std::string& file, int32_t x, int32_t y);
    ImageAnimation(const std::string& file, int32_t x, int32_t y, const std::string& name);
    ImageAnimation(const std::string& file, int32_t x, int32_t y, int32_t nx, int32_t ny);
    ImageAnimation(const std::string& file, int32_t x, int32_t y, int32_t nx, int32_t ny,
                   const std::string& name);

    // Null after a failed reload.
    std::shared_ptr<Image> getImage() const { return image; }
    // nx x ny; 64 bits, since a sheet of 65536 x 65536 frames does not fit in 32.
    int64_t getImageCount() const { return static_cast<int64_t>(nx) * ny; }
    int32_t getHrzImageCount() const { return nx; }
    int32_t getVrtImageCount() const { return ny; }
    int32_t getImageIndex() const { return imageIndex; }
    // An index outside 0 .. nx x ny - 1 is ignored.
    void setImageIndex(int32_t index) override;

    void update(QPainter& context, Sequencer* observer) override;
    void handleKeyEvent(KeyEvent&) override {}
    void handleMouseEvent(MouseEvent&) override {}
    void handleFocusEvent(FocusEvent&) override {}

  private:
    std::string file;
    std::shared_ptr<Image> image;
    int32_t imageIndex = 0;
    int32_t nx = 1;
    int32_t ny = 1;
};

}  // namespace kavro::gfx::animations
