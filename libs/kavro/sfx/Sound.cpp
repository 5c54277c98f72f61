/*
 * Keeps the listener list free of nulls and duplicates under one mutex, and delivers events from a
 * copy of it.
 */
#include "kavro/sfx/Sound.h"

#include <algorithm>

namespace kavro::sfx {

void Sound::addSoundListener(SoundListener* listener) {
    if (!listener) return;
    std::lock_guard lock(listenerMutex);
    if (std::find(soundListeners.begin(), soundListeners.end(), listener) == soundListeners.end())
        soundListeners.push_back(listener);
}

void Sound::removeSoundListener(SoundListener* listener) {
    if (!listener) return;
    std::lock_guard lock(listenerMutex);
    std::erase(soundListeners, listener);
}

void Sound::processSoundEvent(const SoundEvent& event) {
    std::vector<SoundListener*> snapshot;
    {
        // Released before the calls: the mutex is not recursive, so a listener that unregisters
        // itself would otherwise lock it twice.
        std::lock_guard lock(listenerMutex);
        snapshot = soundListeners;
    }
    for (auto* l : snapshot) l->handleSoundEvent(event);
}

}  // namespace kavro::sfx
