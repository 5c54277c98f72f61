// GfxTimerListener: receives the events of a GfxTimer: TIMER_STARTED and TIMER_STOPPED on the thread that
// adds or removes the timer, ticks and one-shot removals on the engine's frame-loop thread, under the
// engine's lock. Not owned by the timer.
#pragma once

#include "kavro/util/EventListener.h"

namespace kavro::gfx {

class GfxTimerEvent;

class GfxTimerListener : public virtual kavro::util::EventListener {
  public:
    virtual void handleGfxTimerEvent(const GfxTimerEvent& event) = 0;
};

}  // namespace kavro::gfx
