// LayerAnimation: an invisible container of given bounds. It draws nothing and ignores all input; it only
// groups child elements, which the frame loop draws and hit-tests like the children of any element.
//
// Ownership and threads as for every element (see Animation): the parent holds the layer, the layer holds
// its children.
#pragma once

#include <cstdint>
#include <string>

#include "kavro/gfx/Animation.h"

namespace kavro::gfx::animations {

class LayerAnimation : public Animation {
  public:
    LayerAnimation(int32_t x, int32_t y, int32_t width, int32_t height);
    LayerAnimation(int32_t x, int32_t y, int32_t width, int32_t height, const std::string& name);

    void update(QPainter&, Sequencer*) override {}
    void handleKeyEvent(KeyEvent&) override {}
    void handleMouseEvent(MouseEvent&) override {}
    void handleFocusEvent(FocusEvent&) override {}
};

}  // namespace kavro::gfx::animations
