// AnimationEvent: what an element reports to its AnimationListeners (the particle effect uses ids 1 to 4).
// An immutable value; the source is the reporting element, not owned.
#pragma once

#include <cstdint>
#include <string>

namespace kavro::gfx {

class Animation;

class AnimationEvent {
  public:
    static constexpr int32_t UNKNOWN_EVENT = 0;
    static constexpr int32_t ANIMATION_STARTED = 1;
    static constexpr int32_t ANIMATION_STOPPED = 2;
    static constexpr int32_t ANIMATION_LOOPED = 3;
    static constexpr int32_t ANIMATION_ENDED = 4;

    AnimationEvent(int32_t id, Animation* source) : id(id), source(source) {}

    int32_t getID() const { return id; }
    Animation* getSource() const { return source; }
    // "AnimationEvent (id=ANIMATION_LOOPED, source=fx [0,0,8,8])"; an id outside 0..4 is written in decimal,
    // a missing source as null.
    std::string toString() const;

  private:
    int32_t id;
    Animation* source;
};

}  // namespace kavro::gfx
