/*
 * Runs a countdown as a chain of events: start() queues the first, and handling each delivered
 * event passes it to the listener and queues the next, until a stop event is delivered. The count
 * left is kept in ticks, which start() sets and the handler lowers, while running decides whether
 * an arriving tick still counts.
 */
#include "kavro/util/Timer.h"

#include <cassert>

#include "kavro/util/EventDispatcher.h"

namespace kavro::util {

Timer::Timer(EventDispatcher& dispatcher, TimerListener* listener) : Timer(dispatcher, listener, 1000) {}

Timer::Timer(EventDispatcher& dispatcher, TimerListener* listener, int32_t interval)
    : dispatcher(dispatcher), listener(listener), interval(interval) {}

void Timer::start() {
    start(1);
}

void Timer::start(int32_t count) {
    if (running) return;
    ticks = count;
    post(TimerEvent::TIMER_STARTED, 0, count);
}

void Timer::stop() {
    // While running, zero left means an endless run or a last stop event already queued, so
    // nothing is posted.
    const int32_t left = ticks;
    if (running && left != 0) post(TimerEvent::TIMER_STOPPED, 0, left);
}

void Timer::handleTimerEvent(const std::shared_ptr<const TimerEvent>& event) {
    assert(dispatcher.isCurrentThread());
    switch (event->getID()) {
        case TimerEvent::TIMER_STARTED:
            running = true;
            [[fallthrough]];
        case TimerEvent::TIMER_TICKED: {
            if (!running) return;  // left over from a stopped run
            if (listener != nullptr) listener->handleTimerEvent(event);
            // Read after the listener returns, so a setInterval() made there already applies. A
            // count of 3 shows the listener 3 (started), 2, 1 (ticked) and 0 (stopped).
            const int32_t period = interval;
            const int32_t left = ticks;
            if (left > 1) {
                ticks = left - 1;
                post(TimerEvent::TIMER_TICKED, period, left - 1);
            } else if (left == 1) {
                ticks = 0;
                post(TimerEvent::TIMER_STOPPED, period, 0);
            } else {
                post(TimerEvent::TIMER_TICKED, period, left);  // endless run: the count stays as it is
            }
            break;
        }
        case TimerEvent::TIMER_STOPPED:
            running = false;
            if (listener != nullptr) listener->handleTimerEvent(event);
            break;
        default:
            break;
    }
}

void Timer::post(int32_t id, int32_t eventInterval, int32_t eventTicks) {
    dispatcher.addEvent(std::make_shared<TimerEvent>(id, this, this, eventInterval, eventTicks));
}

}  // namespace kavro::util
