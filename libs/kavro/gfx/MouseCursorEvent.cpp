/*
 * Renders a cursor change as one line of text, delegating each cursor that is present to its own
 * toString.
 */
#include "kavro/gfx/MouseCursorEvent.h"

#include "kavro/gfx/MouseCursor.h"

namespace kavro::gfx {

std::string MouseCursorEvent::toString() const {
    std::string idText = id == CURSOR_CHANGED  ? "CURSOR_CHANGED"
                         : id == UNKNOWN_EVENT ? "UNKNOWN_EVENT"
                                               : std::to_string(id);
    // The parentheses matter: + binds tighter than the conditional operator.
    return "MouseCursorEvent (id=" + idText + ", oldCursor=" + (oldCursor ? oldCursor->toString() : "null") +
           ", newCursor=" + (newCursor ? newCursor->toString() : "null") + ")";
}

}  // namespace kavro::gfx
