// BufferedSound: one sound file read whole into memory and played through a clip line.
//
// The sound owns its bytes and its clip line (closed by close or the destructor). Callers share it
// (std::shared_ptr). play, loop, stop and close run on the caller's thread and raise SOUND_STARTED there;
// SOUND_LOOPED, SOUND_STOPPED and SOUND_ENDED come from the audio event thread. The passes of a loop are
// queued on the clip line ahead of their time, so each follows the last within the device's mix whatever the
// event thread (and every sound's listeners on it) is doing; the event thread tells SOUND_LOOPED as each pass
// ends and sets the gain then. Starting, stopping and handling a line event take one lock, so an event of an
// earlier play is told apart from the current play.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kavro/sfx/Sound.h"
#include "kavro/sfx/platform/ClipLine.h"
#include "kavro/sfx/platform/LineListener.h"

namespace kavro::sfx {

class BufferedSound final : public Sound, public platform::LineListener {
  public:
    // Reads and opens the sound (file relative to the base path, from the packed resources when packed);
    // throws std::runtime_error when it cannot.
    explicit BufferedSound(const std::string& file);
    ~BufferedSound() override;

    void play() override { loop(1); }
    // Plays N times from the beginning; 0 or less counts as 1. A refused gain starts nothing.
    void loop(int32_t count) override;
    void stop() override;
    void close() override;
    bool isPlaying() const override;
    // Milliseconds, truncated.
    int64_t getLength() const;
    int64_t getPosition() const;
    void setPosition(int64_t milliseconds);
    int32_t getLoops() const { return loops.load(); }

    void update(const platform::LineEvent& event) override;

  private:
    void setGain();

    std::shared_ptr<const std::vector<uint8_t>> data;
    std::mutex playMutex;
    std::atomic<int32_t> loops{0};
    platform::ClipLine clip;
};

}  // namespace kavro::sfx
