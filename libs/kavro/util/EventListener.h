// EventListener: the marker base of every listener the dispatcher delivers to (TimerListener, SocketListener,
// GfxTimerListener). Listener interfaces derive from it virtually, so one class may implement several of them
// and still convert to a single EventListener. Listeners are not owned by the events that name them: a
// listener must outlive every queued event that targets it (or the dispatcher's stop).
#pragma once

namespace kavro::util {

class EventListener {
  public:
    virtual ~EventListener() = default;

  protected:
    EventListener() = default;
    EventListener(const EventListener&) = default;
    EventListener& operator=(const EventListener&) = default;
};

}  // namespace kavro::util
