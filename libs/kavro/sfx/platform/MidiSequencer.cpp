#include "kavro/sfx/platform/MidiSequencer.h"

#include <algorithm>
#include <chrono>

namespace kavro::sfx::platform {

namespace {

constexpr int64_t DEFAULT_TEMPO = 500000;  // microseconds per quarter note
constexpr int64_t MAX_WAIT_MICROS = 2000;

int64_t steadyMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

MidiSequencer::MidiSequencer(Clock clock) : clock(std::move(clock)) {}

MidiSequencer::~MidiSequencer() {
    close();
}

int64_t MidiSequencer::now() const {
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
}

bool MidiSequencer::isOpen() const {
    std::lock_guard lock(mutex);
    return opened;
}

void MidiSequencer::setReceiver(std::shared_ptr<Synthesizer> newReceiver) {
    std::lock_guard lock(mutex);
    receiver = std::move(newReceiver);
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
    seekLocked(0);
}

void MidiSequencer::seekLocked(int64_t micros) {
    micros = std::clamp<int64_t>(micros, 0, endMicros);
    nextIndex =
        static_cast<size_t>(std::lower_bound(timeline.begin(), timeline.end(), micros,
                                             [](const Timed& t, int64_t us) { return t.micros < us; }) -
                            timeline.begin());
    pausedMicros = micros;
    anchorClock = now();
    anchorMicros = micros;
    wake.notify_all();
}

void MidiSequencer::start() {
    std::lock_guard lock(mutex);
    if (!opened || !sequence || running) return;
    running = true;
    anchorClock = now();
    anchorMicros = pausedMicros;
    wake.notify_all();
}

void MidiSequencer::stop() {
    std::lock_guard lock(mutex);
    if (!running) return;
    pausedMicros = positionLocked();
    running = false;
    silenceLocked();
    wake.notify_all();
}

void MidiSequencer::silenceLocked() {
    if (!receiver) return;
    for (int32_t ch : channelsUsed) receiver->receive(MidiEvent::channel(0xB0, ch, 120, 0, 0));
}

bool MidiSequencer::isRunning() const {
    std::lock_guard lock(mutex);
    return running;
}

void MidiSequencer::setMicrosecondPosition(int64_t micros) {
    std::lock_guard lock(mutex);
    seekLocked(micros);
}

int64_t MidiSequencer::positionLocked() const {
    if (!running) return pausedMicros;
    return std::min(endMicros, anchorMicros + std::max<int64_t>(0, now() - anchorClock));
}

int64_t MidiSequencer::getMicrosecondPosition() const {
    std::lock_guard lock(mutex);
    return positionLocked();
}

int64_t MidiSequencer::getMicrosecondLength() const {
    std::lock_guard lock(mutex);
    return endMicros;
}

void MidiSequencer::run(uint64_t generation) {
    std::unique_lock lock(mutex);
    while (opened && generation == generations) {
        if (!running || !sequence) {
            wake.wait(lock);
            continue;
        }
        int64_t position = positionLocked();
        std::vector<MidiEvent> due;
        while (nextIndex < timeline.size() && timeline[nextIndex].micros <= position)
            due.push_back(timeline[nextIndex++].event);
        bool ended = nextIndex >= timeline.size() && position >= endMicros;
        if (ended) {
            running = false;
            pausedMicros = endMicros;
        }
        if (!due.empty() || ended) {
            auto target = receiver;
            auto told = listeners;
            lock.unlock();
            for (const auto& e : due) {
                if (e.isMeta()) {
                    for (auto* l : told) l->meta(e);
                } else if (target) {
                    target->receive(e);
                }
            }
            if (ended) {
                MidiEvent end = MidiEvent::meta(MidiEvent::END_OF_TRACK, {}, sequence ? 0 : 0);
                for (auto* l : told) l->meta(end);
            }
            lock.lock();
            continue;
        }
        int64_t next = nextIndex < timeline.size() ? timeline[nextIndex].micros : endMicros;
        int64_t wait = std::clamp<int64_t>(next - position, 1, MAX_WAIT_MICROS);
        wake.wait_for(lock, std::chrono::microseconds(wait));
    }
}

}  // namespace kavro::sfx::platform
