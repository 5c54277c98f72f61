// ListenerList: the check the engine's dispatch loops make before each call. They iterate a copy of a
// listener list taken when the event arrives; a listener removed meanwhile (and perhaps destroyed with it)
// is skipped.
//
// Plain function over the list; the caller holds whatever lock guards the list.
#pragma once

#include <algorithm>
#include <vector>

namespace kavro::gfx {

// Whether the listener is still in the list.
template <class Listener>
bool isListed(const std::vector<Listener*>& listeners, const Listener* listener) {
    return std::find(listeners.begin(), listeners.end(), listener) != listeners.end();
}

}  // namespace kavro::gfx
