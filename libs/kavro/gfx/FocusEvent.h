// FocusEvent: one focus record of the engine's input, gained (1004) or lost (1005). The engine's own focus
// events have the canvas as source, are not temporary and name no opposite component. Plain value, made and
// read on the dispatching thread; source and opposite are identities only and are not owned.
#pragma once

#include <cstdint>

namespace kavro::gfx {

class FocusEvent {
  public:
    static constexpr int32_t FOCUS_GAINED = 1004;
    static constexpr int32_t FOCUS_LOST = 1005;

    FocusEvent(int32_t id, const void* source, bool temporary = false, const void* opposite = nullptr)
        : id(id), source(source), temporary(temporary), opposite(opposite) {}

    int32_t getID() const { return id; }
    const void* getSource() const { return source; }
    bool isTemporary() const { return temporary; }
    const void* getOppositeComponent() const { return opposite; }

  private:
    int32_t id;
    const void* source;
    bool temporary;
    const void* opposite;
};

}  // namespace kavro::gfx
