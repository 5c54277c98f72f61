// AnimationListener: receives the AnimationEvents an element reports (started, stopped, looped, ended), on
// the thread that reports them. Not owned by the element it is registered with.
#pragma once

namespace kavro::gfx {

class AnimationEvent;

class AnimationListener {
  public:
    virtual ~AnimationListener() = default;
    virtual void handleAnimationEvent(const AnimationEvent& event) = 0;
};

}  // namespace kavro::gfx
