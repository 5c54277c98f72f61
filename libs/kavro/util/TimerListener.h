// TimerListener: receives the events of a Timer, on the thread of the timer's EventDispatcher.
#pragma once

#include <memory>

#include "kavro/util/EventListener.h"

namespace kavro::util {

class TimerEvent;

class TimerListener : public virtual EventListener {
  public:
    // The event is the timer's own: its source and target are the Timer.
    virtual void handleTimerEvent(const std::shared_ptr<const TimerEvent>& event) = 0;
};

}  // namespace kavro::util
