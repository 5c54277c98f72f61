// Event: the immutable base of every event posted to an EventDispatcher.
//
// Events are held by std::shared_ptr<const Event> (make them with std::make_shared): the poster creates one,
// the dispatcher's queue holds it until it is delivered or dropped, and the listener may keep it. Nothing
// changes after construction, so an event may be read from any thread. source and target are not owned:
// source is an identity only (compare getSource() with the timer or socket that raised it); the target must
// outlive the event's delivery.
//
// Delivery hook for event kinds: the dispatcher removes a due event and, when its target is not null, calls
// deliver() on its own thread without holding its queue lock. The base version does nothing, so an event of a
// kind that does not override it is simply gone. A kind overrides deliver() to hand itself to its typed
// listener, e.g. for sockets (kavro::net):
//
//     class SocketListener : public virtual kavro::util::EventListener {
//     public:
//         virtual void handleSocketEvent(const std::shared_ptr<const SocketEvent>& event) = 0;
//     };
//     class SocketEvent : public kavro::util::Event {
//         ...  // keeps its typed SocketListener* besides the Event's target
//     protected:
//         void deliver() const override { listener->handleSocketEvent(self<SocketEvent>()); }
//     };
//
// An exception thrown by deliver() (that is, by the listener) is reported by the dispatcher at ERROR and the
// dispatcher goes on with the next entry.
#pragma once

#include <cstdint>
#include <memory>

#include "kavro/util/EventListener.h"

namespace kavro::util {

class EventDispatcher;

class Event : public std::enable_shared_from_this<Event> {
  public:
    // when = Clock::currentTimeMillis() + delay.
    Event(int32_t id, const void* source, EventListener* target, int32_t delay);
    virtual ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    int32_t getID() const { return id; }
    const void* getSource() const { return source; }
    EventListener* getTarget() const { return target; }
    // True when now (milliseconds) is at or after the due time.
    bool getWhen(int64_t now) const { return now >= when; }

  protected:
    friend class EventDispatcher;

    // Hands the event to its target; called by the dispatcher only, with a non-null target. Default: nothing.
    virtual void deliver() const;

    // This event as a shared pointer to its own kind, for passing it to a listener.
    // REQUIRES: the event is held by a shared_ptr and is a Kind.
    template <class Kind>
    std::shared_ptr<const Kind> self() const {
        return std::static_pointer_cast<const Kind>(shared_from_this());
    }

    const int32_t id;
    const int64_t when;
    const void* const source;
    EventListener* const target;
};

}  // namespace kavro::util
