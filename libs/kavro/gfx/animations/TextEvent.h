// TextEvent: a text field tells its text listener that its text was set or an attempt was made (id 900,
// text value changed). An immutable value; the source is an identity only and is not owned.
#pragma once

#include <cstdint>

namespace kavro::gfx {
class Animation;
}

namespace kavro::gfx::animations {

class TextEvent {
  public:
    static constexpr int32_t TEXT_VALUE_CHANGED = 900;

    TextEvent(Animation* source, int32_t id) : source(source), id(id) {}

    Animation* getSource() const { return source; }
    int32_t getID() const { return id; }

  private:
    Animation* source;
    int32_t id;
};

}  // namespace kavro::gfx::animations
