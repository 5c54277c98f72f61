// MouseCursorEvent: the engine's current cursor changed from oldCursor to newCursor (either may be null).
// An immutable value that shares both cursors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kavro::gfx {

class MouseCursor;

class MouseCursorEvent {
  public:
    static constexpr int32_t UNKNOWN_EVENT = 0;
    static constexpr int32_t CURSOR_CHANGED = 1;

    MouseCursorEvent(int32_t id, std::shared_ptr<MouseCursor> oldCursor,
                     std::shared_ptr<MouseCursor> newCursor)
        : id(id), oldCursor(std::move(oldCursor)), newCursor(std::move(newCursor)) {}

    int32_t getID() const { return id; }
    const std::shared_ptr<MouseCursor>& getOldCursor() const { return oldCursor; }
    const std::shared_ptr<MouseCursor>& getNewCursor() const { return newCursor; }
    // "MouseCursorEvent (id=CURSOR_CHANGED, oldCursor=null, newCursor=MouseCursor [0,0,16,16])"; an id
    // outside 0..1 is written in decimal.
    std::string toString() const;

  private:
    int32_t id;
    std::shared_ptr<MouseCursor> oldCursor;
    std::shared_ptr<MouseCursor> newCursor;
};

}  // namespace kavro::gfx
