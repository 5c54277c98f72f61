#include "kavro/sfx/platform/MidiSequencer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace kavro::sfx::platform {

namespace {

constexpr int64_t DEFAULT_TEMPO = 500000;  // microseconds per quarter note
constexpr int64_t MAX_WAIT_MICROS = 2000;
// How often the end of the last stretch is looked for in what is heard.
constexpr int64_t MIN_HEARD_WAIT_MICROS = 200;
constexpr int64_t MAX_HEARD_WAIT_MICROS = 1000;
// A start this close to the last natural end goes on from the end itself: a listener's restart of a loop.
constexpr int64_t RESTART_WINDOW_MICROS = 50000;

int64_t steadyMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// The sequencer whose listeners the calling thread is telling, and the state the news belongs to.
thread_local const MidiSequencer* tellingFrom = nullptr;
thread_local uint64_t tellingEpoch = 0;

}  // namespace

MidiSequencer::MidiSequencer(Clock clock) : clock(std::move(clock)) {}

MidiSequencer::~MidiSequencer() {
    close();
    setReceiver(nullptr);
}

int64_t MidiSequencer::now() const {
    if (pulled && receiver) return receiver->getMicrosecondClock();
    return clock ? clock() : steadyMicros();
}

void MidiSequencer::open() {
    std::lock_guard lock(mutex);
    if (opened) return;
    opened = true;
    // A worker detached by a close from its own listener ends when it sees a newer generation.
    uint64_t generation = ++generations;
    worker = std::thread([this, generation] { run(generation); });
}

void MidiSequencer::close() {
    std::unique_lock lock(mutex);
    if (opened) {
        if (running) silenceLocked();
        running = false;
        opened = false;
        ++epoch;
    }
    wake.notify_all();
    quiet.notify_all();
    lock.unlock();
    // A close from a listener on the event thread lets that thread end on its own.
    if (worker.joinable()) {
        if (worker.get_id() == std::this_thread::get_id()) {
            worker.detach();
        } else {
            worker.join();
        }
    }
    // The last silence, now that the event thread sends no more (a receiver that pulls takes it itself).
    lock.lock();
    if (!pulled) deliverOutbox(lock);
}

bool MidiSequencer::isOpen() const {
    std::lock_guard lock(mutex);
    return opened;
}

void MidiSequencer::setReceiver(std::shared_ptr<Synthesizer> newReceiver) {
    std::shared_ptr<Synthesizer> old;
    bool oldPulled = false;
    {
        std::lock_guard lock(mutex);
        keepStopLocked(true);
        old = receiver;
        oldPulled = pulled;
        pulled = false;  // no pulls until the new receiver is in place
    }
    // Outside the lock: a synthesizer takes its own lock first, then the sequencer's, when it pulls.
    if (old && oldPulled) old->disconnect(this);
    bool pulls = newReceiver && newReceiver->connect(this);
    std::lock_guard lock(mutex);
    int64_t position = positionLocked();
    receiver = std::move(newReceiver);
    pulled = pulls;
    // A running sequence goes on in place on the new clock.
    anchorClock = now();
    anchorMicros = position;
    lastEnd.reset();
    wake.notify_all();
}

void MidiSequencer::addMetaEventListener(MetaEventListener* listener) {
    std::lock_guard lock(mutex);
    if (listener && std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

void MidiSequencer::removeMetaEventListener(MetaEventListener* listener) {
    std::lock_guard lock(mutex);
    std::erase(listeners, listener);
}

void MidiSequencer::setSequence(std::shared_ptr<const Sequence> newSequence) {
    std::lock_guard lock(mutex);
    if (running) silenceLocked();
    sequence = std::move(newSequence);
    timeline.clear();
    channelsUsed.clear();
    endMicros = 0;
    if (sequence) {
        // Merge the tracks by tick, keeping track order within a tick, and turn ticks into microseconds
        // along the tempo map.
        struct Item {
            int64_t tick;
            size_t order;
            const MidiEvent* event;
        };
        std::vector<Item> items;
        size_t order = 0;
        for (const auto& track : sequence->getTracks()) {
            for (const auto& e : track.events()) {
                if (e.metaType() != MidiEvent::END_OF_TRACK) items.push_back({e.tick, order, &e});
                ++order;
            }
        }
        std::stable_sort(items.begin(), items.end(),
                         [](const Item& a, const Item& b) { return a.tick < b.tick; });
        int64_t resolution = std::max(1, sequence->getResolution());
        int64_t tempo = DEFAULT_TEMPO;
        int64_t lastTick = 0;
        int64_t micros = 0;
        for (const auto& item : items) {
            micros += (item.tick - lastTick) * tempo / resolution;
            lastTick = item.tick;
            timeline.push_back({micros, *item.event});
            const MidiEvent& e = *item.event;
            if (e.metaType() == MidiEvent::TEMPO) {
                auto d = e.metaData();
                if (d.size() == 3) tempo = (int64_t{d[0]} << 16) | (int64_t{d[1]} << 8) | d[2];
            }
            int32_t ch = e.channelOf();
            if (ch >= 0 && std::find(channelsUsed.begin(), channelsUsed.end(), ch) == channelsUsed.end())
                channelsUsed.push_back(ch);
        }
        endMicros = micros + (sequence->getTickLength() - lastTick) * tempo / resolution;
    }
    lastEnd.reset();
    ++epoch;
    seekLocked(0);
}

void MidiSequencer::seekLocked(int64_t micros) {
    micros = std::clamp<int64_t>(micros, 0, endMicros);
    nextIndex = firstAtLocked(micros);
    pausedMicros = micros;
    cut.reset();
    anchorClock = now();
    anchorMicros = micros;
    wake.notify_all();
}

void MidiSequencer::start() {
    std::lock_guard lock(mutex);
    if (!opened || !sequence || running) return;
    keepStopLocked(true);
    running = true;
    ++epoch;
    int64_t t = now();
    // A start from a listener told of the end, or right after it, goes on from the end: a loop keeps the beat
    // (when the listener came late, the beat from its call on).
    bool nearEnd = lastEnd && std::llabs(t - *lastEnd) <= RESTART_WINDOW_MICROS;
    bool goesOn = lastEnd && (nearEnd || tellingFrom == this);
    anchorClock = nearEnd ? *lastEnd : t;
    anchorMicros = pausedMicros;
    lastEnd.reset();
    // Any other start is heard at once, not after the sound the synthesizer has queued.
    if (!goesOn && pulled && receiver) receiver->dropQueuedSound();
    wake.notify_all();
}

void MidiSequencer::stop() {
    std::lock_guard lock(mutex);
    // Also just after an end told at once, while the last of the pass is still heard.
    int64_t heardClock = heardClockLocked();
    bool sounding = running || (lastEnd && heardClock < *lastEnd && heardClock < now());
    // An end that is still being told is old news after a stop, whatever is left to hear.
    ++epoch;
    if (sounding) {
        // The position heard, not the one rendered ahead: what was not heard plays after a restart. Heard
        // until the synthesizer drops what it has queued.
        int64_t heard = heardLocked();
        int64_t rendered = std::clamp(anchorMicros + (now() - anchorClock), heard, endMicros);
        pausedMicros = heard;
        running = false;
        nextIndex = firstAtLocked(pausedMicros);
        uint64_t drop = silenceLocked();
        cut.reset();
        if (drop != 0) cut = Cut{drop, heard, rendered};
    }
    lastEnd.reset();
}

uint64_t MidiSequencer::silenceLocked() {
    int64_t t = now();
    for (int32_t ch : channelsUsed) outbox.push_back({t, MidiEvent::channel(0xB0, ch, 120, 0, 0)});
    uint64_t drop = pulled && receiver ? receiver->dropQueuedSound() : 0;
    wake.notify_all();
    return drop;
}

std::optional<int64_t> MidiSequencer::heardAtCutLocked() const {
    if (!cut || !pulled || !receiver) return std::nullopt;
    return receiver->getMicrosecondHeardAtDrop(cut->drop);
}

int64_t MidiSequencer::stoppedAtLocked() const {
    if (!cut) return pausedMicros;
    // The heard clock first: a drop not yet carried out after it was not carried out before it either.
    int64_t heard = heardClockLocked();
    heard = heardAtCutLocked().value_or(heard);
    return std::clamp(anchorMicros + (heard - anchorClock), cut->heard, cut->rendered);
}

void MidiSequencer::keepStopLocked(bool atOnce) {
    if (!cut || (!atOnce && !heardAtCutLocked())) return;
    pausedMicros = stoppedAtLocked();
    nextIndex = firstAtLocked(pausedMicros);
    cut.reset();
}

int64_t MidiSequencer::heardClockLocked() const {
    return pulled && receiver ? receiver->getMicrosecondHeard() : now();
}

int64_t MidiSequencer::heardLocked() const {
    // Running, or just past an end told at once: the last of the pass may still be on its way out.
    if (!running && !lastEnd) return stoppedAtLocked();
    int64_t heard = anchorMicros + (heardClockLocked() - anchorClock);
    return std::clamp(heard, anchorMicros, endMicros);
}

size_t MidiSequencer::firstAtLocked(int64_t micros) const {
    return static_cast<size_t>(std::lower_bound(timeline.begin(), timeline.end(), micros,
                                                [](const Timed& t, int64_t us) { return t.micros < us; }) -
                               timeline.begin());
}

bool MidiSequencer::isRunning() const {
    std::lock_guard lock(mutex);
    return running;
}

void MidiSequencer::setMicrosecondPosition(int64_t micros) {
    std::lock_guard lock(mutex);
    ++epoch;
    seekLocked(micros);
}

int64_t MidiSequencer::positionLocked() const {
    if (!running) return pausedMicros;
    return std::min(endMicros, anchorMicros + std::max<int64_t>(0, now() - anchorClock));
}

int64_t MidiSequencer::getMicrosecondPosition() const {
    std::lock_guard lock(mutex);
    return heardLocked();
}

int64_t MidiSequencer::getMicrosecondLength() const {
    std::lock_guard lock(mutex);
    return endMicros;
}

bool MidiSequencer::isEndCurrent() const {
    std::lock_guard lock(mutex);
    return tellingFrom == this && tellingEpoch == epoch;
}

void MidiSequencer::expectRestartAtEnd(bool expected) {
    std::lock_guard lock(mutex);
    restartExpected = expected;
}

bool MidiSequencer::collectLocked(int64_t until) {
    if (!running || !sequence) return false;
    int64_t untilMicros = anchorMicros + (until - anchorClock);
    bool before = nextIndex < timeline.size();
    while (nextIndex < timeline.size() && timeline[nextIndex].micros < untilMicros) {
        const Timed& t = timeline[nextIndex++];
        if (t.event.isMeta()) {
            toTell.push_back({t.event, epoch});
        } else {
            outbox.push_back({anchorClock + (t.micros - anchorMicros), t.event});
        }
    }
    // The last stretch: the event thread watches for its end to be heard.
    if (before && nextIndex >= timeline.size()) wake.notify_all();
    if (nextIndex < timeline.size() || endMicros >= untilMicros) return false;
    // A restart that is to follow needs the news now; otherwise it is news once heard, if sound is queued.
    if (!restartExpected && heardClockLocked() < now()) return false;
    endLocked(true);
    return true;
}

void MidiSequencer::endLocked(bool atOnce) {
    running = false;
    pausedMicros = endMicros;
    if (atOnce) {
        lastEnd = anchorClock + (endMicros - anchorMicros);
    } else {
        lastEnd.reset();
    }
    ++epoch;
    toTell.push_back({MidiEvent::meta(MidiEvent::END_OF_TRACK, {}, sequence->getTickLength()), epoch});
    wake.notify_all();
}

bool MidiSequencer::pull(int64_t untilMicros, std::vector<TimedMessage>& out) {
    std::lock_guard lock(mutex);
    if (!pulled) return false;
    // Each render pulls before the synthesizer carries out a later drop, so the stop's cut is still known.
    keepStopLocked(false);
    bool ended = opened && collectLocked(untilMicros);
    for (auto& m : outbox) out.push_back(std::move(m));
    outbox.clear();
    if (!toTell.empty()) wake.notify_all();
    return ended;
}

void MidiSequencer::settle(std::chrono::microseconds limit) {
    std::unique_lock lock(mutex);
    quiet.wait_for(lock, limit, [&] { return (toTell.empty() && !telling) || !opened; });
}

void MidiSequencer::deliverOutbox(std::unique_lock<std::mutex>& lock) {
    while (!outbox.empty()) {
        TimedMessage m = std::move(outbox.front());
        outbox.pop_front();
        auto target = receiver;
        lock.unlock();
        if (target) target->receive(m.event);
        lock.lock();
    }
}

void MidiSequencer::run(uint64_t generation) {
    std::unique_lock lock(mutex);
    while (opened && generation == generations) {
        if (!pulled) {
            if (running) collectLocked(now() + 1);
            if (!outbox.empty()) {
                deliverOutbox(lock);
                continue;
            }
        }
        if (!toTell.empty()) {
            Told told = std::move(toTell.front());
            toTell.pop_front();
            telling = true;
            auto those = listeners;
            lock.unlock();
            tellingFrom = this;
            tellingEpoch = told.epoch;
            for (auto* l : those) l->meta(told.event);
            tellingFrom = nullptr;
            lock.lock();
            telling = false;
            quiet.notify_all();
            continue;
        }
        if (running && pulled && sequence && nextIndex >= timeline.size()) {
            // The last stretch of a play that no restart follows: its end is news once it is heard. The
            // heard clock moves with the device's mixes, so it is looked at often enough to tell within a
            // block.
            int64_t heard = heardLocked();
            if (heard >= endMicros) {
                endLocked(false);
                continue;
            }
            int64_t wait =
                std::clamp<int64_t>((endMicros - heard) / 2, MIN_HEARD_WAIT_MICROS, MAX_HEARD_WAIT_MICROS);
            wake.wait_for(lock, std::chrono::microseconds(wait));
            continue;
        }
        if (running && !pulled) {
            int64_t position = positionLocked();
            int64_t next = nextIndex < timeline.size() ? timeline[nextIndex].micros : endMicros;
            int64_t wait = std::clamp<int64_t>(next - position, 1, MAX_WAIT_MICROS);
            wake.wait_for(lock, std::chrono::microseconds(wait));
        } else {
            wake.wait(lock);
        }
    }
}

}  // namespace kavro::sfx::platform
