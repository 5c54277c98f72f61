// InputListener: receives every key, mouse and focus event an element processes, after the element's own
// handler, together with that element. Called on the thread that dispatches the event (the toolkit's event
// thread, or the frame-loop thread for held-button ticks) under the engine's lock. Elements do not own their
// listeners: a listener must stay alive while it is registered.
#pragma once

namespace kavro::gfx {

class Animation;
class FocusEvent;
class KeyEvent;
class MouseEvent;

class InputListener {
  public:
    virtual ~InputListener() = default;
    virtual void handleKeyEvent(KeyEvent& event, Animation& element) = 0;
    virtual void handleMouseEvent(MouseEvent& event, Animation& element) = 0;
    virtual void handleFocusEvent(FocusEvent& event, Animation& element) = 0;
};

}  // namespace kavro::gfx
