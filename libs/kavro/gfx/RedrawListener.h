// RedrawListener: told after every frame of the engine, on the frame-loop thread, under the engine's lock.
// Not owned by the engine.
#pragma once

namespace kavro::gfx {

class RedrawEvent;

class RedrawListener {
  public:
    virtual ~RedrawListener() = default;
    virtual void handleRedrawEvent(const RedrawEvent& event) = 0;
};

}  // namespace kavro::gfx
