/*
 * Writes an event as one line of text, with "null" for a missing source.
 */
#include "kavro/gfx/mutators/MutatorEvent.h"

#include "kavro/gfx/mutators/Mutator.h"

namespace kavro::gfx::mutators {

std::string MutatorEvent::toString() const {
    // Indexed by id, so the order must follow the constants: names[3] is MUTATOR_LOOPED.
    static const char* const names[] = {"UNKNOWN_EVENT", "MUTATOR_STARTED", "MUTATOR_STOPPED",
                                        "MUTATOR_LOOPED", "MUTATOR_ENDED"};
    std::string idText = (id >= 0 && id <= 4) ? names[id] : std::to_string(id);
    return "MutatorEvent (id=" + idText + ", source=" + (source ? source->toString() : "null") + ")\n";
}

}  // namespace kavro::gfx::mutators
