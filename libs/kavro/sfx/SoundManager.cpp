/*
 * Runs play, loop and stop commands on sounds looked up by file name, loading a sound the registry
 * does not hold yet. A command with a delay goes through delay, which writes it as a prefixed text
 * into a frame loop timer; handleGfxTimerEvent takes that text apart again and runs the undelayed
 * form. The mutex guards the registry and the frame loop pointer, while the volumes and the mute
 * flag are atomics read without it.
 */
#include "kavro/sfx/SoundManager.h"

#include "kavro/sfx/SequencerTimers.h"

#include <algorithm>
#include <cmath>

#include "kavro/util/Debugger.h"

namespace kavro::sfx {

using util::Debugger;

// The instance is built on the first call; the language makes that initialisation happen once even
// when several threads arrive together.
SoundManager& SoundManager::singleton() {
    static SoundManager instance;
    return instance;
}

std::shared_ptr<FrameLoopTimers> SoundManager::getFrameLoop() {
    auto& self = singleton();
    std::lock_guard lock(self.mutex);
    return self.sequencer;
}

void SoundManager::setFrameLoop(std::shared_ptr<FrameLoopTimers> frameLoop) {
    auto& self = singleton();
    std::lock_guard lock(self.mutex);
    self.sequencer = std::move(frameLoop);
}

// Null has two causes: no frame loop is set, or the one set through setFrameLoop is not a
// SequencerTimers and so has no sequencer to give.
kavro::gfx::Sequencer* SoundManager::getSequencer() {
    auto adapter = std::dynamic_pointer_cast<SequencerTimers>(getFrameLoop());
    return adapter ? adapter->getSequencer() : nullptr;
}

void SoundManager::setSequencer(kavro::gfx::Sequencer* sequencer) {
    setFrameLoop(SequencerTimers::of(sequencer));
}

std::shared_ptr<BufferedSound> SoundManager::getManagedSound(const std::string& file) {
    std::lock_guard lock(mutex);
    for (const auto& entry : sounds) {
        if (entry.file == file) return entry.sound;
    }
    return nullptr;
}

// The mutex is free while loadSound reads the file, so a slow load does not hold up other registry
// calls. A failed load is not registered, so the next call for the same name tries the file again.
std::shared_ptr<BufferedSound> SoundManager::loadManagedSound(const std::string& file) {
    auto& self = singleton();
    if (auto sound = self.getManagedSound(file)) return sound;
    auto sound = loadSound(file);
    if (sound) {
        std::lock_guard lock(self.mutex);
        self.sounds.push_back(SoundMap{sound, file});
    }
    return sound;
}

// Returns false when the name is not registered. The entry is moved out and erased under the lock,
// but the sound is closed after the lock is released, so close never runs with the registry
// locked. Callers that still share the sound keep a valid object, now closed.
bool SoundManager::unloadManagedSound(const std::string& file) {
    auto& self = singleton();
    SoundMap entry;
    {
        std::lock_guard lock(self.mutex);
        auto it = std::find_if(self.sounds.begin(), self.sounds.end(),
                               [&](const SoundMap& m) { return m.file == file; });
        if (it == self.sounds.end()) return false;
        entry = std::move(*it);
        self.sounds.erase(it);
    }
    if (entry.sound) entry.sound->close();
    entry.sound.reset();
    return true;
}

// Turns an exception from the BufferedSound constructor into null, so the managed commands need
// only a null test and log their own failure line.
std::shared_ptr<BufferedSound> SoundManager::loadSound(const std::string& file) {
    try {
        return std::make_shared<BufferedSound>(file);
    } catch (const std::exception& e) {
        Debugger::println("SoundManager.loadSound: Can't read input file " + file, Debugger::DEBUG);
        Debugger::printStackTrace(e, Debugger::FLOOD);
        return nullptr;
    }
}

void SoundManager::saveSound(const std::shared_ptr<BufferedSound>&, const std::string&) {}

bool SoundManager::isManagedSoundPlaying(const std::string& file) {
    auto sound = singleton().getManagedSound(file);
    return sound && sound->isPlaying();
}

void SoundManager::playManagedSound(const std::string& file) {
    if (auto sound = loadManagedSound(file)) {
        Debugger::println("SoundManager.playManagedSound plays " + file, Debugger::DEBUG);
        sound->play();
    } else {
        Debugger::println("SoundManager.playManagedSound failed to play " + file, Debugger::DEBUG);
    }
}

void SoundManager::loopManagedSound(const std::string& file) {
    if (auto sound = loadManagedSound(file)) {
        Debugger::println("SoundManager.loopManagedSound loops " + file, Debugger::DEBUG);
        sound->loop(LOOP_COUNT);
    } else {
        Debugger::println("SoundManager.loopManagedSound failed to loop " + file, Debugger::DEBUG);
    }
}

// Uses loadManagedSound like the other commands, so stopping a name that is not registered loads
// and registers it first.
void SoundManager::stopManagedSound(const std::string& file) {
    if (auto sound = loadManagedSound(file)) {
        Debugger::println("SoundManager.stopManagedSound stops " + file, Debugger::DEBUG);
        sound->stop();
    } else {
        Debugger::println("SoundManager.stopManagedSound failed to stop " + file, Debugger::DEBUG);
    }
}

// The prefix and the file name are joined without a separator: "PLAY:" and "a.wav" become
// "PLAY:a.wav". A false result means no timer was set and the caller must run the command itself.
bool SoundManager::delay(const char* prefix, const std::string& file, int32_t delayMs) {
    if (delayMs <= 0) return false;
    // Read once: a frame loop withdrawn meanwhile still takes this timer, as if it came just before.
    auto frameLoop = getFrameLoop();
    if (!frameLoop) return false;
    frameLoop->addGfxTimer(delayMs, prefix + file);
    return true;
}

void SoundManager::playManagedSound(const std::string& file, int32_t delayMs) {
    if (!delay("PLAY:", file, delayMs)) playManagedSound(file);
}

void SoundManager::loopManagedSound(const std::string& file, int32_t delayMs) {
    if (!delay("LOOP:", file, delayMs)) loopManagedSound(file);
}

void SoundManager::stopManagedSound(const std::string& file, int32_t delayMs) {
    if (!delay("STOP:", file, delayMs)) stopManagedSound(file);
}

// Muting leaves the stored volume alone: with 0.5 stored this gives 0 while muted and 0.5 again
// afterwards.
double SoundManager::getSoundVolume() {
    auto& self = singleton();
    return self.muted ? 0.0 : self.soundVolume.load();
}

double SoundManager::getMusicVolume() {
    auto& self = singleton();
    return self.muted ? 0.0 : self.musicVolume.load();
}

namespace {

// Clamped to 0..1; not-a-number counts as 0.
double clampVolume(double volume) {
    // The not-a-number test must come first, because std::clamp compares with < and would pass
    // such a value through. Otherwise 1.7 becomes 1.0 and -0.2 becomes 0.0.
    return std::isnan(volume) ? 0.0 : std::clamp(volume, 0.0, 1.0);
}

}  // namespace

void SoundManager::setSoundVolume(double volume) {
    singleton().soundVolume = clampVolume(volume);
}

void SoundManager::setMusicVolume(double volume) {
    singleton().musicVolume = clampVolume(volume);
}

bool SoundManager::isMuted() {
    return singleton().muted;
}

void SoundManager::setMuted(bool flag) {
    singleton().muted = flag;
}

// Other timer events, a missing command and an unknown prefix are ignored. Each prefix is five
// characters long, so substr(5) leaves the file name: "STOP:a.wav" gives "a.wav". A prefix of
// another length needs its own offset here, and its text must match the one passed to delay.
void SoundManager::handleGfxTimerEvent(int32_t id, const std::optional<std::string>& actionCommand) {
    if (id != FrameLoopTimers::TIMER_STOPPED || !actionCommand) return;
    const std::string& command = *actionCommand;
    if (command.starts_with("PLAY:")) {
        playManagedSound(command.substr(5));
    } else if (command.starts_with("LOOP:")) {
        loopManagedSound(command.substr(5));
    } else if (command.starts_with("STOP:")) {
        stopManagedSound(command.substr(5));
    }
}

}  // namespace kavro::sfx
