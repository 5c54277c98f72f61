// MouseCursorListener: told when the engine's current cursor changes through Sequencer::setMouseCursor, on
// the thread that changed it, under the engine's lock. Not owned by the engine.
#pragma once

namespace kavro::gfx {

class MouseCursorEvent;

class MouseCursorListener {
  public:
    virtual ~MouseCursorListener() = default;
    virtual void handleMouseCursorEvent(const MouseCursorEvent& event) = 0;
};

}  // namespace kavro::gfx
