// ActionListenerSlot: where a widget keeps its action listener. Either a plain pointer, which the caller
// keeps alive while it is registered, or a listener held weakly: one that owns the widget (a widget that
// listens to its own children). A weakly held listener is kept alive for each call and never called once
// it is gone, so a child that outlives it (the engine keeps the focus owner and the element under the
// pointer) calls nobody.
//
// Threads: as the widget that holds it (no lock of its own, used under the engine's lock).
#pragma once

#include <memory>

#include "kavro/gfx/animations/ActionEvent.h"
#include "kavro/gfx/animations/ActionListener.h"

namespace kavro::gfx::animations {

class ActionListenerSlot {
  public:
    ActionListenerSlot() = default;
    explicit ActionListenerSlot(ActionListener* listener) : raw(listener) {}

    // The listener; null when there is none or a weakly held one is gone.
    ActionListener* get() const { return weak && owner.expired() ? nullptr : raw; }
    explicit operator bool() const { return get() != nullptr; }

    void set(ActionListener* listener) {
        raw = listener;
        owner.reset();
        weak = false;
    }
    // A name of its own: a shared pointer would convert to the weak one silently and the slot would hold a
    // listener nobody keeps.
    void setWeak(const std::weak_ptr<ActionListener>& listener) {
        const std::shared_ptr<ActionListener> held = listener.lock();
        raw = held.get();
        owner = listener;
        weak = held != nullptr;
    }

    // Hands the event to the listener, if there is one.
    void actionPerformed(const ActionEvent& event) const {
        if (!weak) {
            if (raw != nullptr) raw->actionPerformed(event);
            return;
        }
        if (const std::shared_ptr<ActionListener> held = owner.lock()) held->actionPerformed(event);
    }

  private:
    ActionListener* raw = nullptr;
    std::weak_ptr<ActionListener> owner;
    bool weak = false;
};

}  // namespace kavro::gfx::animations
