/*
 * Renders an event as text, combining its id with its source's own description.
 */
#include "kavro/gfx/AnimationEvent.h"

#include "kavro/gfx/Animation.h"

namespace kavro::gfx {

std::string AnimationEvent::toString() const {
    // Indexed by id, so the order must follow the header's constants.
    static const char* const names[] = {"UNKNOWN_EVENT", "ANIMATION_STARTED", "ANIMATION_STOPPED",
                                        "ANIMATION_LOOPED", "ANIMATION_ENDED"};
    std::string idText = (id >= 0 && id <= 4) ? names[id] : std::to_string(id);
    // A non-null source is dereferenced, so it must still be alive.
    return "AnimationEvent (id=" + idText + ", source=" + (source ? source->toString() : "null") + ")";
}

}  // namespace kavro::gfx
