// EventDispatcher: one queue of events and the thread that delivers them when they fall due.
//
// Any thread may post with addEvent(), also a listener on the dispatcher thread. The dispatcher thread starts
// in the constructor and makes passes over the queue: in each pass it looks once at every entry that was
// queued when the pass began, in queue order, and delivers each one that is due at that moment (Clock time),
// so a later event with a shorter delay can overtake an earlier one; events added during a pass are looked at
// in the next pass. After a pass that delivered nothing it sleeps 10, 20, ... 100, 100 ms (MAX_SLEEP_TIME);
// after a pass that delivered anything the next pass follows at once. addEvent() does not wake the sleep.
// A pass costs one look per entry and O(1) per delivered event. A post takes no lock and never waits for the
// dispatcher thread (only when a listener held the thread through more posts than the queue's ring holds do
// further posts take an overflow lock, until the thread has caught up); events are delivered with no lock
// held.
//
// interrupt() (any thread, also a listener) stops it: addEvent() drops every event from then on, a sleep is
// cut short, a pass under way runs to its end and queued events are never delivered. There is no restart.
// Start and stop are written through Debugger at DEBUG. A listener that throws is reported at ERROR and the
// pass goes on.
//
// Ownership: the queue shares the events; listeners are not owned and must outlive the dispatcher's stop.
// The destructor stops the thread and joins it, or detaches it when the dispatcher is destroyed by a listener
// on its own thread (the thread then ends by itself right after that pass, without touching the object).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "kavro/util/Event.h"
#include "kavro/util/Thread.h"

namespace kavro::util {

class EventDispatcher final : public Thread {
  public:
    static constexpr int32_t MAX_SLEEP_TIME = 100;

    // The idle back-off sleep, given the milliseconds to sleep. It throws InterruptedException when the sleep
    // is broken by an interruption, which stops the dispatcher.
    using BackOffSleep = std::function<void(int32_t ms)>;

    EventDispatcher();
    // For tests: the back-off sleep goes through sleep instead of Thread::sleep (it runs on the dispatcher
    // thread).
    explicit EventDispatcher(BackOffSleep sleep);
    ~EventDispatcher() override;

    // Appends event to the queue; dropped silently when stopped or when the calling thread has a pending
    // interruption (which it consumes: a post never blocks for long, so that is the only way an interruption
    // can break it). A null event is ignored.
    void addEvent(std::shared_ptr<const Event> event);
    // Stops the dispatcher and returns at once without waiting for its thread.
    void interrupt() override;

    struct Core;  // queue and flag, shared with the thread (defined in EventDispatcher.cpp)

  protected:
    void run() override;

  private:
    std::shared_ptr<Core> core;
};

}  // namespace kavro::util
