/*
 * Builds the text form of a redraw event, naming the two known ids, printing others as numbers and
 * a missing source as null.
 */
#include "kavro/gfx/RedrawEvent.h"

#include "kavro/gfx/Sequencer.h"

namespace kavro::gfx {

std::string RedrawEvent::toString() const {
    std::string idText = id == SCREEN_DRAWN    ? "SCREEN_DRAWN"
                         : id == UNKNOWN_EVENT ? "UNKNOWN_EVENT"
                                               : std::to_string(id);
    return "RedrawEvent (id=" + idText + ", source=" + (source ? source->toString() : "null") + ")\n";
}

}  // namespace kavro::gfx
