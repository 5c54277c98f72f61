// Timer: a counted or endless run of TimerEvents at a fixed interval, passed to one TimerListener.
//
// It has no thread: it posts its own events into an EventDispatcher with itself as source and target, and
// passes each to its listener when the dispatcher delivers it, so the listener runs on the dispatcher thread.
// The next event of a run is posted after the listener returns (the run drifts, it never catches up).
//
// start(count): 1 gives STARTED then STOPPED one interval later; n > 1 adds TICKED n-1 .. 1 in between; 0
// ticks without end (stop() has no effect); -k ticks with ticks -k until stop(). running is set only when the
// start event is delivered, and cleared when the stop event is.
//
// Ownership: the dispatcher and the listener are not owned; the timer must outlive its queued events (keep it
// for as long as the dispatcher runs). start(), stop(), setInterval() and the getters may be called from any
// thread; handleTimerEvent() is called by the dispatcher only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "kavro/util/TimerEvent.h"
#include "kavro/util/TimerListener.h"

namespace kavro::util {

class EventDispatcher;

class Timer : public TimerListener {
  public:
    // Interval 1000 ms. listener may be null.
    Timer(EventDispatcher& dispatcher, TimerListener* listener);
    Timer(EventDispatcher& dispatcher, TimerListener* listener, int32_t interval);

    bool isRunning() const { return running; }
    int32_t getInterval() const { return interval; }
    int32_t getTicks() const { return ticks; }
    // Applies to every event posted afterwards, also the next one of a run under way. No range check: 0 or
    // less makes each event due at once.
    void setInterval(int32_t ms) { interval = ms; }
    void start();
    void start(int32_t count);
    void stop();
    void handleTimerEvent(const std::shared_ptr<const TimerEvent>& event) override;

  private:
    void post(int32_t id, int32_t eventInterval, int32_t eventTicks);

    EventDispatcher& dispatcher;
    TimerListener* const listener;
    std::atomic<bool> running{false};
    std::atomic<int32_t> interval;
    std::atomic<int32_t> ticks{0};
};

}  // namespace kavro::util
