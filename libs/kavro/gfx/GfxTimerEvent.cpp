/*
 * Hands the timer to the base event as its source and keeps it in a typed field as well.
 */
#include "kavro/gfx/GfxTimerEvent.h"

namespace kavro::gfx {

GfxTimerEvent::GfxTimerEvent(int32_t id, GfxTimer* source) : Event(id, source, nullptr, 0), timer(source) {}

std::string GfxTimerEvent::toString() const {
    // Indexed by the event id, so the order must follow the constants 0 to 3 of the header.
    static const char* const names[] = {"UNKNOWN_EVENT", "TIMER_STARTED", "TIMER_STOPPED", "TIMER_TICKED"};
    const int32_t value = getID();
    return std::string("GfxTimerEvent (id=") +
           (value >= 0 && value <= 3 ? names[value] : std::to_string(value)) + ")";
}

}  // namespace kavro::gfx
