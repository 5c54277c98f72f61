/*
 * Makes timer events readable as text and, on delivery, passes each to the listener it was built
 * with.
 */
#include "kavro/util/TimerEvent.h"

namespace kavro::util {

namespace {

std::string idName(int32_t id) {
    switch (id) {
        case TimerEvent::UNKNOWN_EVENT:
            return "UNKNOWN_EVENT";
        case TimerEvent::TIMER_STARTED:
            return "TIMER_STARTED";
        case TimerEvent::TIMER_STOPPED:
            return "TIMER_STOPPED";
        case TimerEvent::TIMER_TICKED:
            return "TIMER_TICKED";
        default:
            return std::to_string(id);
    }
}

}  // namespace

TimerEvent::TimerEvent(int32_t id, const void* source, TimerListener* target, int32_t interval, int32_t ticks)
    : Event(id, source, target, interval), interval(interval), ticks(ticks), listener(target) {}

std::string TimerEvent::toString() const {
    return "TimerEvent (id=" + idName(id) + ", interval=" + std::to_string(interval) +
           ", ticks=" + std::to_string(ticks) + ")";
}

// Hands the listener a shared pointer to this event, so the listener may keep it after the call.
// With a null target the event is dropped without a word.
void TimerEvent::deliver() const {
    if (listener != nullptr) listener->handleTimerEvent(self<TimerEvent>());
}

}  // namespace kavro::util
