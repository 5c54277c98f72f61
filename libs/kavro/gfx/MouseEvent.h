// MouseEvent: one pointer record of the engine's input: pressed 501, released 502, clicked 500, moved 503,
// entered 504, exited 505, dragged 506, wheel 507 and the engine's held-button tick
// (Sequencer::MOUSE_TICKED).
//
// x and y are canvas coordinates when the record is made; the engine moves them in place to the receiving
// element's coordinates (translatePoint) before delivery. A wheel record carries the rotation in notches,
// positive towards the user. Plain value; see InputEvent for threads.
#pragma once

#include <QPoint>
#include <cstdint>

#include "kavro/gfx/InputEvent.h"
#include "kavro/gfx/Saturating.h"

namespace kavro::gfx {

class MouseEvent : public InputEvent {
  public:
    static constexpr int32_t MOUSE_CLICKED = 500;
    static constexpr int32_t MOUSE_PRESSED = 501;
    static constexpr int32_t MOUSE_RELEASED = 502;
    static constexpr int32_t MOUSE_MOVED = 503;
    static constexpr int32_t MOUSE_ENTERED = 504;
    static constexpr int32_t MOUSE_EXITED = 505;
    static constexpr int32_t MOUSE_DRAGGED = 506;
    static constexpr int32_t MOUSE_WHEEL = 507;

    static constexpr int32_t NOBUTTON = 0;
    static constexpr int32_t BUTTON1 = 1;
    static constexpr int32_t BUTTON2 = 2;
    static constexpr int32_t BUTTON3 = 3;

    MouseEvent(int32_t id, const void* source, int64_t when, int32_t modifiers, int32_t x, int32_t y,
               int32_t clickCount, bool popupTrigger, int32_t button, int32_t wheelRotation = 0)
        : InputEvent(id, source, when, modifiers),
          x(x),
          y(y),
          clickCount(clickCount),
          popupTrigger(popupTrigger),
          button(button),
          wheelRotation(wheelRotation) {}

    int32_t getX() const { return x; }
    int32_t getY() const { return y; }
    QPoint getPoint() const { return QPoint(x, y); }
    // Moves the position by (dx, dy) in place; a coordinate that would leave 32 bits stops at the limit.
    void translatePoint(int64_t dx, int64_t dy) {
        x = clampToInt32(x + dx);
        y = clampToInt32(y + dy);
    }
    int32_t getClickCount() const { return clickCount; }
    bool isPopupTrigger() const { return popupTrigger; }
    int32_t getButton() const { return button; }
    int32_t getWheelRotation() const { return wheelRotation; }

  private:
    int32_t x;
    int32_t y;
    int32_t clickCount;
    bool popupTrigger;
    int32_t button;
    int32_t wheelRotation;
};

}  // namespace kavro::gfx
