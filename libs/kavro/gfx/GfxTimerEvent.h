// GfxTimerEvent: one event of a GfxTimer (started, stopped, ticked). It is an Event of the core library but
// is handed to the timer's listener directly by the engine and never queued on a dispatcher, so it has no
// target and no delay. The source is the timer, not owned.
#pragma once

#include <cstdint>
#include <string>

#include "kavro/util/Event.h"

namespace kavro::gfx {

class GfxTimer;

class GfxTimerEvent : public kavro::util::Event {
  public:
    static constexpr int32_t UNKNOWN_EVENT = 0;
    static constexpr int32_t TIMER_STARTED = 1;
    static constexpr int32_t TIMER_STOPPED = 2;
    static constexpr int32_t TIMER_TICKED = 3;

    GfxTimerEvent(int32_t id, GfxTimer* source);

    GfxTimer* getTimer() const { return timer; }
    // "GfxTimerEvent (id=TIMER_TICKED)"; an id outside 0..3 is written in decimal.
    std::string toString() const;

  private:
    GfxTimer* timer;
};

}  // namespace kavro::gfx
