// ActionListener: the one receiver of a widget's action events. The widget does not own it; the listener
// must stay alive while a widget holds it. Called on the thread that dispatches the input, under the
// engine's lock.
#pragma once

#include "kavro/gfx/animations/ActionEvent.h"

namespace kavro::gfx::animations {

class ActionListener {
  public:
    virtual ~ActionListener() = default;
    virtual void actionPerformed(const ActionEvent& event) = 0;
};

}  // namespace kavro::gfx::animations
