// SoundManager: the entry point of the sound layer, static operations over one process-wide instance. Keeps
// the registry of in-memory sounds by file name (loading a sound on its first use), the sound and music
// volumes with a mute switch, delayed play, loop and stop commands run on the graphics engine's frame loop,
// and four slots for the widgets' default sounds, which stay empty unless the using code fills them.
//
// Operations run on the caller's thread and take no lock of their own beyond what keeps each single
// registry operation (append, remove, look-up) and each field safe against the others; nothing larger is
// atomic. Registered sounds live until unloaded; callers share them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kavro/sfx/BufferedSound.h"
#include "kavro/sfx/FrameLoopTimers.h"
#include "kavro/sfx/SoundMap.h"

namespace kavro::gfx {
class Sequencer;
}

namespace kavro::sfx {

class SoundManager {
  public:
    static inline std::atomic<std::shared_ptr<BufferedSound>> DEFAULT_CLICK_SOUND;
    static inline std::atomic<std::shared_ptr<BufferedSound>> DEFAULT_CHECK_SOUND;
    static inline std::atomic<std::shared_ptr<BufferedSound>> DEFAULT_TYPED_SOUND;
    static inline std::atomic<std::shared_ptr<BufferedSound>> DEFAULT_TAB_SOUND;

    // The count loopManagedSound plays: the largest 32-bit signed integer.
    static constexpr int32_t LOOP_COUNT = 2147483647;

    // The graphics engine handed over for delayed commands, or null.
    static kavro::gfx::Sequencer* getSequencer();
    // Null withdraws the frame loop.
    static void setSequencer(kavro::gfx::Sequencer* sequencer);
    // The frame loop behind setSequencer; tests hand over a stand-in of their own here.
    static std::shared_ptr<FrameLoopTimers> getFrameLoop();
    static void setFrameLoop(std::shared_ptr<FrameLoopTimers> frameLoop);

    static std::shared_ptr<BufferedSound> loadManagedSound(const std::string& file);
    static bool unloadManagedSound(const std::string& file);
    // A new sound that is not registered; null on any failure (logged).
    static std::shared_ptr<BufferedSound> loadSound(const std::string& file);
    // Has no effect.
    static void saveSound(const std::shared_ptr<BufferedSound>& sound, const std::string& file);
    // Never loads.
    static bool isManagedSoundPlaying(const std::string& file);
    static void playManagedSound(const std::string& file);
    static void loopManagedSound(const std::string& file);
    static void stopManagedSound(const std::string& file);
    // After the delay on the frame loop when one was handed over and the delay is above 0; else at once.
    static void playManagedSound(const std::string& file, int32_t delayMs);
    static void loopManagedSound(const std::string& file, int32_t delayMs);
    static void stopManagedSound(const std::string& file, int32_t delayMs);

    // The stored volume, or 0 while muted.
    static double getSoundVolume();
    static double getMusicVolume();
    // Clamped to 0..1.
    static void setSoundVolume(double volume);
    static void setMusicVolume(double volume);
    static bool isMuted();
    static void setMuted(bool muted);

    // Runs a delayed command on TIMER_STOPPED: "PLAY:", "LOOP:" or "STOP:" and the file name.
    static void handleGfxTimerEvent(int32_t id, const std::optional<std::string>& actionCommand);

    SoundManager(const SoundManager&) = delete;
    SoundManager& operator=(const SoundManager&) = delete;

  private:
    SoundManager() = default;
    static SoundManager& singleton();
    std::shared_ptr<BufferedSound> getManagedSound(const std::string& file);
    // Hands the command to the frame loop when there is one and the delay is above 0; false otherwise.
    static bool delay(const char* prefix, const std::string& file, int32_t delayMs);

    std::mutex mutex;
    std::shared_ptr<FrameLoopTimers> sequencer;
    std::atomic<double> soundVolume{0.5};
    std::atomic<double> musicVolume{0.5};
    std::atomic<bool> muted{false};
    std::vector<SoundMap> sounds;
};

}  // namespace kavro::sfx
