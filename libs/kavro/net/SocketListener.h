// SocketListener: receives the SocketEvents of the sockets it was given to.
//
// The dispatcher calls handleSocketEvent on its own thread, one event at a time. A listener is not owned by
// the sockets or the events that name it: it must outlive every socket it listens to and every event still
// queued.
#pragma once

#include <memory>

#include "kavro/util/EventListener.h"

namespace kavro::net {

class SocketEvent;

class SocketListener : public virtual util::EventListener {
  public:
    virtual void handleSocketEvent(const std::shared_ptr<const SocketEvent>& event) = 0;
};

}  // namespace kavro::net
