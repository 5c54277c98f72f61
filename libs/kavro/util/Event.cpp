/*
 * Fixes an event's due time at construction, so its delay runs from creation rather than from
 * posting.
 */
#include "kavro/util/Event.h"

#include "kavro/util/Clock.h"

namespace kavro::util {

Event::Event(int32_t id, const void* source, EventListener* target, int32_t delay)
    : id(id), when(Clock::currentTimeMillis() + delay), source(source), target(target) {}

Event::~Event() = default;

void Event::deliver() const {}

}  // namespace kavro::util
