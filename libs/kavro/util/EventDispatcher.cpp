#include "kavro/util/EventDispatcher.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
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
using Overflow = std::map<uint64_t, Entry>;

// Each posting thread keeps one overflow node ready, made before its post takes a number: a post that has to
// file its entry in the overflow inserts the node it already holds, so nothing can fail between taking a
// number and filling it (a number never filled would hold back every later one for good). A thread makes its
// next one at its next post; a thread that posts into the ring only keeps its first.
thread_local Overflow::node_type spareNode;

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
// keeps (not due yet) stay with the dispatcher thread and come before those taken in the next pass. A number
// once taken is always filled: its overflow node was made before it (spareNode).
struct EventDispatcher::Core {
    static constexpr uint64_t RING = RING_SIZE;  // slots; a power of two
    static_assert((RING & (RING - 1)) == 0);

    // The slot of number n is free for it while turn is n and holds its entry when turn is n + 1; taking the
    // entry frees the slot for n + RING.
    struct alignas(64) Slot {
        std::atomic<uint64_t> turn;
        Entry entry;
    };

    explicit Core(Seams given)
        : ring(new Slot[RING]),
          seams(given.numbered || given.overflowAllocation || given.passGrowth
                    ? std::make_unique<const Seams>(given)
                    : nullptr),
          sleep(std::move(given.sleep)) {
        for (uint64_t i = 0; i < RING; ++i) ring[i].turn.store(i, std::memory_order_relaxed);
    }

    // Throws std::bad_alloc, with nothing taken, when the calling thread's overflow node cannot be made.
    void push(Entry entry) {
        Overflow::node_type& spare = spareNode;
        if (spare.empty()) spare = newNode();
        const uint64_t number = numbers.fetch_add(1, std::memory_order_relaxed);
        if (seams && seams->numbered) seams->numbered(number);
        Slot& slot = ring[number & (RING - 1)];
        if (slot.turn.load(std::memory_order_acquire) == number) {
            slot.entry = std::move(entry);
            slot.turn.store(number + 1, std::memory_order_release);
            return;
        }
        spare.key() = number;
        spare.mapped() = std::move(entry);
        std::lock_guard<std::mutex> hold(overflowLock);
        overflow.insert(std::move(spare));  // a node of its own: allocates nothing
        overflowed.store(overflow.size(), std::memory_order_release);
    }

    Overflow::node_type newNode() const {
        if (seams && seams->overflowAllocation) seams->overflowAllocation();
        Overflow one;
        one.try_emplace(0);
        return one.extract(one.begin());
    }

    // Dispatcher thread only.
    bool anyPushed() const {
        return ring[head & (RING - 1)].turn.load(std::memory_order_relaxed) == head + 1 ||
               overflowed.load(std::memory_order_relaxed) != 0;
    }
    // Appends the entries pushed since the last take to pass, in number order, up to the first number whose
    // post is still under way, or whose entry finds no room in pass because memory ran out: that entry stays
    // where it is, and a later take goes on from it. Dispatcher thread only.
    void take() {
        for (;; ++head) {
            Slot& slot = ring[head & (RING - 1)];
            const bool inRing = slot.turn.load(std::memory_order_acquire) == head + 1;
            if (!inRing && overflowed.load(std::memory_order_acquire) == 0) return;
            if (!roomForOneMore()) return;
            if (inRing) {
                pass.push_back(std::move(slot.entry));  // into the room made: allocates nothing
            } else if (!takeOverflow()) {
                return;
            }
            slot.turn.store(head + RING, std::memory_order_release);
        }
    }

    // Makes room in pass for one more entry before it is moved out of its place, so that taking it cannot
    // fail halfway; false when memory ran out. Grows the way push_back would. Dispatcher thread only.
    bool roomForOneMore() {
        if (pass.size() < pass.capacity()) return true;
        try {
            if (seams && seams->passGrowth) seams->passGrowth();
            pass.reserve(std::max<size_t>(1, 2 * pass.capacity()));
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    // Whether the look at an entry skips it, leaving it queued: it does when it finds the dispatcher thread's
    // interruption mark, which it consumes. So a listener that stops the dispatcher, or marks its own thread,
    // skips exactly the next look, and the dispatcher runs on unless it was stopped. The mark comes from
    // interrupt(), which clears running before it marks the thread, or from this thread itself (a listener),
    // so it is tested only once running is clear or when this thread ran other code since the last test.
    // Dispatcher thread only.
    bool skipsOnInterruption() {
        if (!markToTest && running.load(std::memory_order_relaxed)) return false;
        markToTest = false;
        return Thread::interrupted();
    }

    // Takes the entry of number head from the overflow, if it is there; pass has room for it.
    bool takeOverflow() {
        std::lock_guard<std::mutex> hold(overflowLock);
        const auto filed = overflow.find(head);
        if (filed == overflow.end()) return false;
        pass.push_back(std::move(filed->second));  // into the room made: allocates nothing
        overflow.erase(filed);
        overflowed.store(overflow.size(), std::memory_order_relaxed);
        return true;
    }

    const std::unique_ptr<Slot[]> ring;
    const std::unique_ptr<const Seams> seams;       // null unless a test gave one of the posts' seams
    alignas(64) std::atomic<uint64_t> numbers{0};   // numbers handed out
    alignas(64) std::atomic<size_t> overflowed{0};  // overflow.size(), for the dispatcher's unlocked look
    std::mutex overflowLock;
    Overflow overflow;              // under overflowLock
    alignas(64) uint64_t head = 0;  // the next number to take; dispatcher thread only
    // This thread ran a listener or a back-off sleep since its mark was last tested; dispatcher thread only.
    bool markToTest = true;
    // The queue as the dispatcher thread sees it: entries kept from the last pass, then those taken for this
    // one. Dispatcher thread only; it stays with the object after the thread ended, as the ring's do.
    Entries pass;
    alignas(64) std::atomic<bool> running{true};  // read by every post: apart from what the dispatcher writes
    const BackOffSleep sleep;
};

EventDispatcher::EventDispatcher() : EventDispatcher(BackOffSleep()) {}

EventDispatcher::EventDispatcher(BackOffSleep sleep) : EventDispatcher(Seams{std::move(sleep), {}, {}, {}}) {}

EventDispatcher::EventDispatcher(Seams seams) {
    if (!seams.sleep) seams.sleep = [](int32_t ms) { Thread::sleep(ms); };
    core = std::make_shared<Core>(std::move(seams));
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
// clock is read at the pass's start and after each delivery, not at each look: a sweep over entries that are
// not due judges them all by the time read before it, which is older than a read of its own by the sweep's
// time alone (microseconds), since no listener runs in between.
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
                if (i + PREFETCH_AHEAD < pass.size()) {
                    __builtin_prefetch(pass[i + PREFETCH_AHEAD].event.get());
                }
                Entry& entry = pass[i];
                if (c.skipsOnInterruption() || now < entry.when) {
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
                    c.markToTest = true;
                }
                now = Clock::currentTimeMillis();
            }
            pass.erase(pass.begin() + static_cast<std::ptrdiff_t>(kept), pass.end());
        }
        if (!delivered) {
            // A moment's pause, in which a post under way that fills the slot this thread looks at next has
            // that cache line to itself. It matters only before a back-off that returns at once (a test's or
            // a benchmark's); before a real sleep of 10 ms or more it changes nothing.
            pauseBriefly();
            if (backOff < MAX_SLEEP_TIME) backOff += 10;
            try {
                c.sleep(backOff);
            } catch (const InterruptedException&) {
                c.running = false;
            }
            c.markToTest = true;
        } else {
            backOff = 0;
        }
    }
    c.running = false;
    Debugger::println("EventDispatcher thread stopped.", Debugger::DEBUG);
}

}  // namespace kavro::util
