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
// held. When memory runs out, addEvent throws std::bad_alloc before the event has a place in the queue: that
// event is not queued, and the queue goes on as before. When it runs out on the dispatcher thread as a pass
// takes the posted entries, that pass takes fewer: the others stay queued, in order, for a later pass.
//
// Order: a post takes the next place in the queue's order and fills it a moment later, and a pass takes the
// entries in that order up to the first place not yet filled. So a posting thread stopped between its two
// steps (preempted, stalled) holds back every later event of every thread until it goes on: "queued when the
// pass began" above means that its addEvent and those of every earlier place had returned by then. The bound
// that follows: an event that is due is delivered at most one back-off sleep (MAX_SLEEP_TIME) plus the
// listeners that run before it after the last of those posts returned; a posting thread that never went on
// would hold back every later event for good.
//
// interrupt() (any thread, also a listener) stops it: addEvent() drops every event from then on, a sleep is
// cut short, a pass under way runs to its end (but for the entry of the look after the interruption, which
// it skips) and queued events are never delivered. There is no restart. A mark that a listener sets on its
// own thread (Thread::interruptCurrent()) is consumed by the next look, which skips its entry and leaves it
// queued for the next pass, or by the listener's next post, which is dropped; the dispatcher runs on. A
// mark still pending at a back-off sleep breaks it, and that stops the dispatcher.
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
    // The posts the queue's ring holds before further ones are filed in its overflow.
    static constexpr uint64_t RING_SIZE = 16384;

    // The idle back-off sleep, given the milliseconds to sleep. It throws InterruptedException when the sleep
    // is broken by an interruption, which stops the dispatcher.
    using BackOffSleep = std::function<void(int32_t ms)>;

    // For tests: steps of the dispatcher that a test replaces or watches, each called on the thread that
    // takes that step. An empty one does nothing.
    struct Seams {
        // The back-off sleep, in place of Thread::sleep (dispatcher thread).
        BackOffSleep sleep;
        // A post has taken its number (the first post of a dispatcher 0, each later one the next) and has
        // not yet filled its place in the queue (posting thread): a seam that blocks holds the post there.
        std::function<void(uint64_t number)> numbered;
        // A post is about to allocate the node in which it files its event should the ring be full (posting
        // thread, before the post takes its number): a seam that throws std::bad_alloc stands for memory
        // running out there.
        std::function<void()> overflowAllocation;
        // The dispatcher thread is about to allocate room for more entries in the list of its pass
        // (dispatcher thread): a seam that throws std::bad_alloc stands for memory running out there.
        std::function<void()> passGrowth;
    };

    EventDispatcher();
    // For tests: the back-off sleep goes through sleep instead of Thread::sleep (it runs on the dispatcher
    // thread).
    explicit EventDispatcher(BackOffSleep sleep);
    explicit EventDispatcher(Seams seams);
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
