/*
 * Turns a state event into one line of text, with names for the id and both states.
 */
#include "kavro/util/StateEvent.h"

#include "kavro/util/State.h"

namespace kavro::util {

namespace {

std::string idName(int32_t id) {
    switch (id) {
        case StateEvent::STATE_CHANGED:
            return "STATE_CHANGED";
        case StateEvent::STATE_ENTERED:
            return "STATE_ENTERED";
        case StateEvent::STATE_EXITED:
            return "STATE_EXITED";
        default:
            return "UNKNOWN_EVENT";
    }
}

// The first switch of a machine has no old state, so a null pointer is expected here and prints as
// "null".
std::string stateText(const State* state) {
    return state == nullptr ? "null" : state->toString();
}

}  // namespace

std::string StateEvent::toString() const {
    return "StateEvent (id=" + idName(id) + ", source=" + stateText(source) +
           ", opposite=" + stateText(opposite) + ")\n";
}

}  // namespace kavro::util
