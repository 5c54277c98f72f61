// TimerEvent: one event of a Timer run; immutable, shared like every Event. The interval given to the
// constructor is also the event's delay. The dispatcher hands it to its TimerListener target.
#pragma once

#include <cstdint>
#include <string>

#include "kavro/util/Event.h"
#include "kavro/util/TimerListener.h"

namespace kavro::util {

class TimerEvent : public Event {
  public:
    static constexpr int32_t UNKNOWN_EVENT = 0;
    static constexpr int32_t TIMER_STARTED = 1;
    static constexpr int32_t TIMER_STOPPED = 2;
    static constexpr int32_t TIMER_TICKED = 3;

    TimerEvent(int32_t id, const void* source, TimerListener* target, int32_t interval, int32_t ticks);

    int32_t getInterval() const { return interval; }
    int32_t getTicks() const { return ticks; }
    // "TimerEvent (id=TIMER_TICKED, interval=1000, ticks=2)"; an id outside 0..3 is written in decimal.
    std::string toString() const;

  protected:
    void deliver() const override;

    const int32_t interval;
    const int32_t ticks;

  private:
    TimerListener* const listener;
};

}  // namespace kavro::util
