// TextListener: the one receiver of a text field's text events. Not owned by the field; it must stay alive
// while the field holds it. Called on the thread that changes the text, under the engine's lock.
#pragma once

#include "kavro/gfx/animations/TextEvent.h"

namespace kavro::gfx::animations {

class TextListener {
  public:
    virtual ~TextListener() = default;
    virtual void textValueChanged(const TextEvent& event) = 0;
};

}  // namespace kavro::gfx::animations
