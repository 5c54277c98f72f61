// ListenerList: the engine's dispatch loop. It iterates a copy of a listener list taken when the event
// arrives; a listener removed meanwhile (and perhaps destroyed with it) is skipped, and one added meanwhile
// waits for the next event.
//
// Plain functions over the list; the caller holds whatever lock guards the list.
#pragma once

#include <algorithm>
#include <vector>

namespace kavro::gfx {

// Whether the listener is still in the list.
template <class Listener>
bool isListed(const std::vector<Listener*>& listeners, const Listener* listener) {
    return std::find(listeners.begin(), listeners.end(), listener) != listeners.end();
}

// Calls call(listener) for each listener in a copy of the list taken now, skipping those no longer in the
// live list when their turn comes.
template <class Listener, class Call>
void forEachListed(const std::vector<Listener*>& listeners, Call call) {
    const std::vector<Listener*> snapshot = listeners;
    for (Listener* listener : snapshot) {
        if (isListed(listeners, listener)) call(listener);
    }
}

}  // namespace kavro::gfx
