/*
 * Both constructors end in the second one, which hands the name to Animation and then sets the
 * layer's bounds.
 */
#include "kavro/gfx/animations/LayerAnimation.h"

namespace kavro::gfx::animations {

LayerAnimation::LayerAnimation(int32_t x, int32_t y, int32_t width, int32_t height)
    : LayerAnimation(x, y, width, height, "LayerAnimation") {}

LayerAnimation::LayerAnimation(int32_t x, int32_t y, int32_t width, int32_t height, const std::string& name)
    : Animation(name) {
    setBounds(x, y, width, height);
}

}  // namespace kavro::gfx::animations
