#include "kavro/util/EventDispatcher.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "kavro/util/Clock.h"
#include "kavro/util/Debugger.h"
#include "kavro/util/InterruptedException.h"

namespace kavro::util {

namespace {

// One queued event with its due time beside it, so that a look at an entry that is not due reads the queue's
// own memory only (the event is immutable: its due time never changes).
struct Entry {
    int64_t when;
    std::shared_ptr<const Event> event;
};
using Entries = std::vector<Entry>;

constexpr size_t PREFETCH_AHEAD = 8;

// A spin-wait hint to the processor: a few dozen cycles in which this thread does not contend for memory.
inline void pauseBriefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

// Shared by the object and its thread, so the thread can finish its pass when a listener destroys the object.
//
// A post takes the next number with one fetch-and-add and fills the ring's slot for that number; the
// dispatcher thread takes the entries in number order, reading the ring front to back. A post whose slot is
// still taken by an entry of the lap before (a listener holds the thread, or a burst outran it) files its
// entry under its number in an overflow map, and the dispatcher takes it from there when its turn comes. So
// the queue order is the order of the numbers, and a post never waits for the dispatcher. The entries a pass
// keeps (not due yet) stay with the dispatcher thread and come before those taken in the next pass.
struct EventDispatcher::Core {
    static constexpr uint64_t RING = 16384;  // slots; a power of two

    // The slot of number n is free for it while turn is n and holds its entry when turn is n + 1; taking the
    // entry frees the slot for n + RING.
    struct alignas(64) Slot {
        std::atomic<uint64_t> turn;
        Entry entry;
    };

    explicit Core(BackOffSleep sleep) : ring(new Slot[RING]), sleep(std::move(sleep)) {
        for (uint64_t i = 0; i < RING; ++i) ring[i].turn.store(i, std::memory_order_relaxed);
    }

    void push(Entry entry) {
        const uint64_t number = numbers.fetch_add(1, std::memory_order_relaxed);
        Slot& slot = ring[number & (RING - 1)];
        if (slot.turn.load(std::memory_order_acquire) == number) {
            slot.entry = std::move(entry);
            slot.turn.store(number + 1, std::memory_order_release);
            return;
        }
        std::lock_guard<std::mutex> hold(overflowLock);
        overflow.emplace(number, std::move(entry));
        overflowed.store(overflow.size(), std::memory_order_release);
    }

    // Dispatcher thread only.
    bool anyPushed() const {
        return ring[head & (RING - 1)].turn.load(std::memory_order_relaxed) == head + 1 ||
               overflowed.load(std::memory_order_relaxed) != 0;
    }
    // Appends the entries pushed since the last take to pass, in number order, up to the first number whose
    // post is still under way. Dispatcher thread only.
    void take() {
        for (;; ++head) {
            Slot& slot = ring[head & (RING - 1)];
            if (slot.turn.load(std::memory_order_acquire) == head + 1) {
                pass.push_back(std::move(slot.entry));
            } else if (overflowed.load(std::memory_order_acquire) == 0 || !takeOverflow()) {
                return;
            }
            slot.turn.store(head + RING, std::memory_order_release);
        }
    }

    // Takes the entry of number head from the overflow, if it is there.
    bool takeOverflow() {
        std::lock_guard<std::mutex> hold(overflowLock);
        const auto filed = overflow.find(head);
        if (filed == overflow.end()) return false;
        pass.push_back(std::move(filed->second));
        overflow.erase(filed);
        overflowed.store(overflow.size(), std::memory_order_relaxed);
        return true;
    }

    const std::unique_ptr<Slot[]> ring;
    alignas(64) std::atomic<uint64_t> numbers{0};  // numbers handed out
    alignas(64) std::atomic<size_t> overflowed{0};  // overflow.size(), for the dispatcher's unlocked look
    std::mutex overflowLock;
    std::map<uint64_t, Entry> overflow;  // under overflowLock
    alignas(64) uint64_t head = 0;  // the next number to take; dispatcher thread only
    // The queue as the dispatcher thread sees it: entries kept from the last pass, then those taken for this
    // one. Dispatcher thread only; it stays with the object after the thread ended, as the ring's do.
    Entries pass;
    alignas(64) std::atomic<bool> running{true};  // read by every post: apart from what the dispatcher writes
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
    const int64_t when = event->when;
    core->push(Entry{when, std::move(event)});
}

void EventDispatcher::interrupt() {
    core->running = false;
    Thread::interrupt();
}

// A pass takes what was pushed since the last one behind the entries it kept, looks at each entry once and
// keeps those that are not due, compacted in place: O(n) for n entries, O(1) more per delivered event. The
// clock is read at the pass's start and after each delivery; no listener runs between two reads, so each look
// sees the time it would have read itself.
void EventDispatcher::run() {
    const std::shared_ptr<Core> state = core;  // from here on only state is used, never this
    Core& c = *state;
    Debugger::println("EventDispatcher thread started.", Debugger::DEBUG);
    Entries& pass = c.pass;
    int32_t backOff = 0;
    while (c.running) {
        bool delivered = false;
        if (c.anyPushed() || !pass.empty()) {
            c.take();
            int64_t now = Clock::currentTimeMillis();
            size_t kept = 0;
            for (size_t i = 0; i < pass.size(); ++i) {
                // The events were made and posted on other threads: fetching one a few entries ahead hides
                // most of the wait for its memory behind the deliveries in between.
                if (i + PREFETCH_AHEAD < pass.size()) __builtin_prefetch(pass[i + PREFETCH_AHEAD].event.get());
                Entry& entry = pass[i];
                // An interruption clears running before it marks this thread, and the look that finds the
                // mark consumes it and skips its entry, which stays queued: a listener that stops the
                // dispatcher thereby skips exactly the next entry.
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
        }
        if (!delivered) {
            // A post under way may be filling the slot this thread looks at next: give it that line first.
            pauseBriefly();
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
