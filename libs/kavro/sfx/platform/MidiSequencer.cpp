#include "kavro/sfx/platform/MidiSequencer.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace kavro::sfx::platform {

namespace {

constexpr int64_t DEFAULT_TEMPO = 500000;  // microseconds per quarter note
constexpr int64_t MAX_WAIT_MICROS = 2000;
// How often the heard clock is looked at while news waits to be heard: it moves with the device's mixes, so
// often enough to tell within a block.
constexpr int64_t MIN_HEARD_WAIT_MICROS = 200;
constexpr int64_t MAX_HEARD_WAIT_MICROS = 1000;
// A time before every clock time: news told at once.
constexpr int64_t AT_ONCE = std::numeric_limits<int64_t>::min();

int64_t steadyMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// The sequencer whose listeners the calling thread is telling, and the sequence the news belongs to.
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
        passesAhead.clear();
        endQueued = false;
        // What is still to be told is old news, for the event thread of a later open.
        for (auto& told : toTell) {
            told.clock = AT_ONCE;
            told.last = false;
        }
    }
    wake.notify_all();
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
    // A running sequence goes on in place on the new clock; what was rendered on the old one is news now.
    anchorClock = now();
    anchorMicros = position;
    passesAhead.clear();
    for (auto& told : toTell) told.clock = AT_ONCE;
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
    // What the old sequence has still to tell is old news, told at once.
    for (auto& told : toTell) {
        told.clock = AT_ONCE;
        told.last = false;
    }
    passesAhead.clear();
    endQueued = false;
    loopCount = 0;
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
    anchorClock = now();
    anchorMicros = pausedMicros;
    endQueued = false;
    // Heard at once, not after the sound the synthesizer has queued.
    if (pulled && receiver) receiver->dropQueuedSound();
    wake.notify_all();
}

void MidiSequencer::stop() {
    std::lock_guard lock(mutex);
    if (!running) return;
    // The position heard, not the one rendered ahead: what was not heard plays after a restart. Heard until
    // the synthesizer drops what it has queued, and at most to the end of the pass heard now.
    int64_t heardClock = heardClockLocked();
    forgetHeardPassesLocked(heardClock);
    int64_t heard = heardAtLocked(heardClock);
    int64_t rendered = 0;
    if (!passesAhead.empty()) {
        // The stop wins over the passes whose start is not heard yet: they are to be played again.
        const Pass pass = passesAhead.front();
        anchorClock = pass.clock;
        anchorMicros = pass.micros;
        rendered = endMicros;
        if (loopCount >= 0) loopCount += static_cast<int32_t>(passesAhead.size());
        passesAhead.clear();
    } else {
        rendered = std::clamp(anchorMicros + (now() - anchorClock), heard, endMicros);
    }
    // News not heard yet goes with the sound queued; what was heard is still told (an end heard stops no
    // more than the stop did).
    std::erase_if(toTell, [&](const Told& told) { return told.clock > heardClock; });
    for (auto& told : toTell) told.last = false;
    endQueued = false;
    pausedMicros = heard;
    running = false;
    nextIndex = firstAtLocked(pausedMicros);
    uint64_t drop = silenceLocked();
    cut.reset();
    if (drop != 0) cut = Cut{drop, heard, rendered};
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
    return heardAtLocked(heardClockLocked());
}

int64_t MidiSequencer::heardAtLocked(int64_t heardClock) const {
    if (!running) return stoppedAtLocked();
    // The end of a pass the render has left behind may still be on its way out.
    for (const Pass& pass : passesAhead) {
        if (heardClock < endOf(pass))
            return std::clamp(pass.micros + (heardClock - pass.clock), pass.micros, endMicros);
    }
    return std::clamp(anchorMicros + (heardClock - anchorClock), anchorMicros, endMicros);
}

void MidiSequencer::forgetHeardPassesLocked(int64_t heardClock) {
    while (!passesAhead.empty() && endOf(passesAhead.front()) <= heardClock) passesAhead.pop_front();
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
    // The end of the last pass is no longer where the play ends.
    if (endQueued) std::erase_if(toTell, [](const Told& told) { return told.last; });
    endQueued = false;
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

void MidiSequencer::setLoopCount(int32_t count) {
    std::lock_guard lock(mutex);
    loopCount = count;
}

int32_t MidiSequencer::getLoopCount() const {
    std::lock_guard lock(mutex);
    return loopCount;
}

bool MidiSequencer::collectLocked(int64_t until) {
    if (!running || !sequence) return false;
    bool news = false;
    for (;;) {
        int64_t untilMicros = anchorMicros + (until - anchorClock);
        while (nextIndex < timeline.size() && timeline[nextIndex].micros < untilMicros) {
            const Timed& t = timeline[nextIndex++];
            int64_t at = anchorClock + (t.micros - anchorMicros);
            if (t.event.isMeta()) {
                toTell.push_back({t.event, epoch, at, false});
                news = true;
            } else {
                outbox.push_back({at, t.event});
            }
        }
        if (endQueued || nextIndex < timeline.size() || endMicros >= untilMicros) return news;
        // The end of the pass falls in this span.
        const Pass pass{anchorClock, anchorMicros};
        int64_t end = endOf(pass);
        auto endOfTrack = MidiEvent::meta(MidiEvent::END_OF_TRACK, {}, sequence->getTickLength());
        news = true;
        // A pass of no length plays once.
        if (loopCount == 0 || endMicros <= 0) {
            toTell.push_back({endOfTrack, epoch, end, true});
            endQueued = true;
            return news;
        }
        // The next pass goes on at the very end, in the clock's own time.
        if (loopCount > 0) --loopCount;
        toTell.push_back({endOfTrack, epoch, end, false});
        passesAhead.push_back(pass);
        anchorClock = end;
        anchorMicros = 0;
        nextIndex = 0;
    }
}

void MidiSequencer::endLocked() {
    running = false;
    pausedMicros = endMicros;
    nextIndex = timeline.size();
    endQueued = false;
    passesAhead.clear();
}

void MidiSequencer::pull(int64_t untilMicros, std::vector<TimedMessage>& out) {
    std::lock_guard lock(mutex);
    if (!pulled) return;
    // Each render pulls before the synthesizer carries out a later drop, so the stop's cut is still known.
    keepStopLocked(false);
    bool news = opened && collectLocked(untilMicros);
    for (auto& m : outbox) out.push_back(std::move(m));
    outbox.clear();
    if (news) wake.notify_all();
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
            // News is told once it is heard.
            int64_t heard = heardClockLocked();
            if (toTell.front().clock > heard) {
                int64_t wait = std::clamp<int64_t>((toTell.front().clock - heard) / 2, MIN_HEARD_WAIT_MICROS,
                                                   MAX_HEARD_WAIT_MICROS);
                wake.wait_for(lock, std::chrono::microseconds(wait));
                continue;
            }
            Told told = std::move(toTell.front());
            toTell.pop_front();
            forgetHeardPassesLocked(heard);
            if (told.last) endLocked();
            auto those = listeners;
            lock.unlock();
            tellingFrom = this;
            tellingEpoch = told.epoch;
            for (auto* l : those) l->meta(told.event);
            tellingFrom = nullptr;
            lock.lock();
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
