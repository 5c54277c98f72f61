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
    alcMakeContextCurrent(nullptr);
    if (context) alcDestroyContext(context);
    if (device) alcCloseDevice(device);
}

void AudioSystem::registerLine(Line* line) {
    std::lock_guard lock(lineMutex);
    lines.push_back(line);
}

void AudioSystem::unregisterLine(Line* line) {
    std::lock_guard delivery(deliveryMutex);
    std::lock_guard lock(lineMutex);
    std::erase(lines, line);
    std::erase_if(pending, [line](const auto& entry) { return entry.first == line; });
}

void AudioSystem::post(Line* line, uint64_t play) {
    {
        std::lock_guard lock(lineMutex);
        pending.emplace_back(line, play);
    }
    wake.notify_all();
}

bool AudioSystem::registered(Line* line) const {
    std::lock_guard lock(lineMutex);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

void AudioSystem::deliver(Line* line, uint64_t play) {
    std::lock_guard delivery(deliveryMutex);
    if (!registered(line) || line->isStale()) return;
    if (LineListener* listener = line->getLineListener())
        listener->update(LineEvent{LineEvent::Type::STOP, line, play});
}

void AudioSystem::run() {
    std::unique_lock lock(lineMutex);
    while (!stopping) {
        for (Line* line : lines) {
            if (auto play = line->pollEnded()) pending.emplace_back(line, *play);
        }
        while (!pending.empty() && !stopping) {
            auto [line, play] = pending.front();
            pending.pop_front();
            lock.unlock();
            deliver(line, play);
            lock.lock();
        }
        wake.wait_for(lock, POLL_INTERVAL);
    }
}

}  // namespace kavro::sfx::platform
