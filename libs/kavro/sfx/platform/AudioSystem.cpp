/*
 * Opens the OpenAL device and context and runs one thread that polls the registered lines and
 * hands their loop and stop events to the listeners. Events wait in a queue under lineMutex and
 * are delivered without it, one at a time under deliveryMutex. Where both are needed,
 * deliveryMutex is taken first; the opposite order could deadlock.
 */
#include "kavro/sfx/platform/AudioSystem.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "kavro/sfx/platform/Line.h"

namespace kavro::sfx::platform {

namespace {

// How often the watcher looks for lines that have played to their end.
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(2);

std::mutex instanceMutex;

}  // namespace

// If the constructor throws, the pointer stays empty and the next call tries to open the device
// again.
std::shared_ptr<AudioSystem> AudioSystem::instance() {
    static std::shared_ptr<AudioSystem> system;
    std::lock_guard lock(instanceMutex);
    if (!system) system.reset(new AudioSystem());
    return system;
}

AudioSystem::AudioSystem() {
    device = alcOpenDevice(nullptr);
    if (!device) throw std::runtime_error("No audio device available");
    // Every loaded clip keeps its source for life: ask for more than the default 256.
    const ALCint attributes[] = {ALC_MONO_SOURCES, 960, ALC_STEREO_SOURCES, 64, 0};
    context = alcCreateContext(device, attributes);
    if (!context || !alcMakeContextCurrent(context)) {
        // The context is destroyed before its device, because a device with a living context
        // cannot be closed.
        if (context) alcDestroyContext(context);
        alcCloseDevice(device);
        throw std::runtime_error("No audio context available");
    }
    worker = std::thread([this] { run(); });
}

AudioSystem::~AudioSystem() {
    {
        std::lock_guard lock(lineMutex);
        stopping = true;
    }
    wake.notify_all();
    if (worker.joinable()) {
        if (onEventThread()) {
            worker.detach();
        } else {
            worker.join();
        }
    }
    // A context must not be current when it is destroyed.
    alcMakeContextCurrent(nullptr);
    if (context) alcDestroyContext(context);
    if (device) alcCloseDevice(device);
}

void AudioSystem::registerLine(Line* line) {
    std::lock_guard lock(lineMutex);
    lines.push_back(line);
}

// Taking deliveryMutex waits for a delivery running on another thread, so that the line's listener
// is no longer being called from there when this returns. Queued events for the line are dropped
// as well.
void AudioSystem::unregisterLine(Line* line) {
    std::lock_guard delivery(deliveryMutex);
    std::lock_guard lock(lineMutex);
    std::erase(lines, line);
    std::erase_if(pending, [line](const LineEvent& event) { return event.line == line; });
}

void AudioSystem::post(Line* line, uint64_t play) {
    {
        std::lock_guard lock(lineMutex);
        pending.push_back({LineEvent::Type::STOP, line, play});
    }
    wake.notify_all();
}

// Compares pointers without following them, so it may be asked about a line that no longer exists.
bool AudioSystem::registered(Line* line) const {
    std::lock_guard lock(lineMutex);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

void AudioSystem::deliver(const LineEvent& event) {
    std::lock_guard delivery(deliveryMutex);
    Line* line = event.line;
    // A stop that arrives while the line plays again belongs to an earlier play; a loop finds it playing.
    if (!registered(line) || (event.type == LineEvent::Type::STOP && line->isStale())) return;
    if (LineListener* listener = line->getLineListener()) listener->update(event);
}

void AudioSystem::run() {
    std::unique_lock lock(lineMutex);
    while (!stopping) {
        for (Line* line : lines) {
            uint64_t play = 0;
            // One event per finished pass: three passes since the last poll queue three LOOP
            // events, ahead of a STOP found in the same poll.
            for (int64_t passes = line->pollPassesEnded(play); passes > 0; --passes)
                pending.push_back({LineEvent::Type::LOOP, line, play});
            if (auto ended = line->pollEnded()) pending.push_back({LineEvent::Type::STOP, line, *ended});
        }
        while (!pending.empty() && !stopping) {
            // Copied and removed before the lock is released, since unregisterLine may change the
            // queue during the delivery.
            LineEvent event = pending.front();
            pending.pop_front();
            lock.unlock();
            deliver(event);
            lock.lock();
        }
        // The timeout keeps the polling going; post ends the wait early.
        wake.wait_for(lock, POLL_INTERVAL);
    }
}

}  // namespace kavro::sfx::platform
