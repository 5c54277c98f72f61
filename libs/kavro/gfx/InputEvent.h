// InputEvent: the common part of the engine's key and mouse event records (id, source, time stamp and
// modifier flags), with the modifier masks every element and widget reads.
//
// Records are plain values made by the engine's input translation (or by tests) and handed to elements by
// reference; they are not synchronised and live on the thread that dispatches them. The source is an
// identity only (the canvas that received the input) and is not owned.
#pragma once

#include <cstdint>

namespace kavro::gfx {

class InputEvent {
  public:
    static constexpr int32_t SHIFT_DOWN_MASK = 64;
    static constexpr int32_t CTRL_DOWN_MASK = 128;
    static constexpr int32_t ALT_DOWN_MASK = 512;
    static constexpr int32_t BUTTON1_DOWN_MASK = 1024;
    static constexpr int32_t BUTTON2_DOWN_MASK = 2048;
    static constexpr int32_t BUTTON3_DOWN_MASK = 4096;

    InputEvent(int32_t id, const void* source, int64_t when, int32_t modifiers)
        : id(id), source(source), when(when), modifiers(modifiers) {}
    virtual ~InputEvent() = default;

    int32_t getID() const { return id; }
    const void* getSource() const { return source; }
    // Milliseconds on the library's wall clock (kavro::util::Clock).
    int64_t getWhen() const { return when; }
    int32_t getModifiers() const { return modifiers; }
    bool isShiftDown() const { return (modifiers & SHIFT_DOWN_MASK) != 0; }
    bool isControlDown() const { return (modifiers & CTRL_DOWN_MASK) != 0; }
    bool isAltDown() const { return (modifiers & ALT_DOWN_MASK) != 0; }

  private:
    int32_t id;
    const void* source;
    int64_t when;
    int32_t modifiers;
};

}  // namespace kavro::gfx
