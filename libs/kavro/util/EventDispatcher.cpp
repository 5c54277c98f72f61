#include "kavro/util/EventDispatcher.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

#include "kavro/util/Clock.h"
#include "kavro/util/Debugger.h"
#include "kavro/util/InterruptedException.h"

namespace kavro::util {

// Shared by the object and its thread, so the thread can finish its pass when a listener destroys the object.
struct EventDispatcher::Core {
    // One queued event with its due time beside it, so that a look at an entry that is not due reads the
    // queue's own memory only (the event is immutable: its due time never changes).
    struct Entry {
        int64_t when;
        std::shared_ptr<const Event> event;
    };
    using Entries = std::vector<Entry>;

    explicit Core(BackOffSleep sleep) : sleep(std::move(sleep)) {}

    // Takes the whole queue into pass (which is empty), under lock.
    void takeQueue(Entries& pass) {
        std::lock_guard<std::mutex> hold(lock);
        pass.swap(events);
        queued.store(0, std::memory_order_relaxed);
    }
    // Puts the entries the pass kept back in front of those added during it, under lock; pass is left empty.
    void giveBack(Entries& pass) {
        std::lock_guard<std::mutex> hold(lock);
        if (!events.empty()) {
            pass.insert(pass.end(), std::make_move_iterator(events.begin()),
                        std::make_move_iterator(events.end()));
            events.clear();
        }
        pass.swap(events);
        queued.store(events.size(), std::memory_order_relaxed);
    }

    // The dispatcher's idle look at queued stays on a cache line of its own, so it does not take the
    // queue's line away from a posting thread between two posts.
    alignas(64) std::atomic<size_t> queued{0};  // events.size(), for the unlocked read at a pass's start
    alignas(64) std::mutex lock;
    Entries events;  // in order of addition; under lock
    alignas(64) std::atomic<bool> running{true};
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
    if (!event || !core->running || Thread::interrupted()) return;
    std::lock_guard<std::mutex> hold(core->lock);
    const int64_t when = event->when;
    core->events.push_back(Core::Entry{when, std::move(event)});
    // A hint for the pass's unlocked look (the lock orders the queue itself): no fence needed.
    core->queued.store(core->events.size(), std::memory_order_relaxed);
}

void EventDispatcher::interrupt() {
    core->running = false;
    Thread::interrupt();
}

// A pass takes the whole queue out under the lock, looks at each entry without it, and puts the entries that
// were not due back in one step: O(n) for n entries, O(1) more per delivered event. The clock is read at the
// pass's start and after each delivery; no listener runs between two reads, so each look sees the time it
// would have read itself.
void EventDispatcher::run() {
    const std::shared_ptr<Core> state = core;  // from here on only state is used, never this
    Core& c = *state;
    Debugger::println("EventDispatcher thread started.", Debugger::DEBUG);
    Core::Entries pass;  // the entries of the pass under way, compacted in place as due ones leave
    int32_t backOff = 0;
    while (c.running) {
        bool delivered = false;
        if (c.queued.load(std::memory_order_relaxed) != 0) {
            c.takeQueue(pass);
            int64_t now = Clock::currentTimeMillis();
            size_t kept = 0;
            for (size_t i = 0; i < pass.size(); ++i) {
                Core::Entry& entry = pass[i];
                // An interruption clears running before it marks this thread, and the look that finds the
                // mark consumes it and skips its entry, which stays queued (as a broken wait for the lock
                // would): a listener that stops the dispatcher thereby skips exactly the next entry.
                const bool skip = !c.running.load(std::memory_order_relaxed) && Thread::interrupted();
                if (skip || now < entry.when) {
                    if (kept != i) pass[kept] = std::move(entry);
                    ++kept;
                    continue;
                }
                const std::shared_ptr<const Event> due = std::move(entry.event);
                delivered = true;
                if (due->getTarget() != nullptr) {
                    try {
                        due->deliver();
                    } catch (const std::exception& failure) {
                        Debugger::printStackTrace(failure, Debugger::ERROR);
                    } catch (...) {
                        Debugger::println("EventDispatcher: a listener failed with an unknown exception.",
                                          Debugger::ERROR);
                    }
                }
                now = Clock::currentTimeMillis();
            }
            pass.erase(pass.begin() + static_cast<std::ptrdiff_t>(kept), pass.end());
            if (kept != 0) c.giveBack(pass);  // else the queue holds exactly what was added meanwhile
        }
        if (!delivered) {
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
