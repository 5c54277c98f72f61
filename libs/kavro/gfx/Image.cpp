/*
 * Stores a picture by moving it in, together with its accelerated flag.
 */
#include "kavro/gfx/Image.h"

#include <utility>

namespace kavro::gfx {

Image::Image(QImage image, bool accelerated) : image(std::move(image)), accelerated(accelerated) {}

}  // namespace kavro::gfx
