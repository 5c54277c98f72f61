#include "kavro/util/EventDispatcher.h"

#include <atomic>
#include <exception>
#include <utility>
#include <vector>

#include "kavro/util/Clock.h"
#include "kavro/util/Debugger.h"
#include "kavro/util/InterruptedException.h"
#include "kavro/util/Semaphore.h"

namespace kavro::util {

// Shared by the object and its thread, so the thread can finish its pass when a listener destroys the object.
struct EventDispatcher::Core {
    explicit Core(BackOffSleep sleep) : sleep(std::move(sleep)) {}

    std::vector<std::shared_ptr<const Event>> events;  // under lock
    std::atomic<size_t> queued{0};  // events.size(), for the unlocked read at a pass's start
    Semaphore lock{1};
    std::atomic<bool> running{true};
    const BackOffSleep sleep;
};

EventDispatcher::EventDispatcher() : EventDispatcher(BackOffSleep()) {}

EventDispatcher::EventDispatcher(BackOffSleep sleep) {
    if (!sleep) sleep = [](int32_t ms) { Thread::sleep(ms); };
    core = std::make_shared<Core>(std::move(sleep));
    start();
}

EventDispatcher::~EventDispatcher() {
    interrupt();
    if (!isCurrentThread()) join();  // on its own thread ~Thread detaches it instead
}

void EventDispatcher::addEvent(std::shared_ptr<const Event> event) {
    if (!event || !core->running) return;
    try {
        core->lock.acquire();
    } catch (const InterruptedException&) {
        return;
    }
    core->events.push_back(std::move(event));
    core->queued = core->events.size();
    core->lock.release();
}

void EventDispatcher::interrupt() {
    core->running = false;
    Thread::interrupt();
}

void EventDispatcher::run() {
    const std::shared_ptr<Core> state = core;  // from here on only state is used, never this
    Core& c = *state;
    Debugger::println("EventDispatcher thread started.", Debugger::DEBUG);
    int32_t backOff = 0;
    while (c.running) {
        size_t removed = 0;
        const size_t count = c.queued;
        for (size_t i = 0; i < count; ++i) {
            try {
                c.lock.acquire();
            } catch (const InterruptedException&) {
                continue;  // this entry stays queued for the next pass
            }
            std::shared_ptr<const Event> due;
            const size_t at = i - removed;
            if (c.events[at]->getWhen(Clock::currentTimeMillis())) {
                due = std::move(c.events[at]);
                c.events.erase(c.events.begin() + static_cast<std::ptrdiff_t>(at));
                c.queued = c.events.size();
                ++removed;
            }
            c.lock.release();
            if (!due || due->getTarget() == nullptr) continue;
            try {
                due->deliver();
            } catch (const std::exception& failure) {
                Debugger::printStackTrace(failure, Debugger::ERROR);
            } catch (...) {
                Debugger::println("EventDispatcher: a listener failed with an unknown exception.",
                                  Debugger::ERROR);
            }
        }
        if (removed == 0) {
            if (backOff < MAX_SLEEP_TIME) backOff += 10;
            try {
                c.sleep(backOff);
            } catch (const InterruptedException&) {
                c.running = false;
            }
        } else {
            backOff = 0;
        }
    }
    c.running = false;
    Debugger::println("EventDispatcher thread stopped.", Debugger::DEBUG);
}

}  // namespace kavro::util
