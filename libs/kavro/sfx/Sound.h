// Sound: what every playable sound shares: its file name (also its text form) and its listeners.
//
// The listener list is safe for single operations from any thread; events go to a snapshot of the list, in
// registration order, so a listener may remove itself while it is called.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "kavro/sfx/SoundEvent.h"
#include "kavro/sfx/SoundListener.h"

namespace kavro::sfx {

class Sound {
  public:
    virtual ~Sound() = default;
    Sound(const Sound&) = delete;
    Sound& operator=(const Sound&) = delete;

    virtual void play() = 0;
    virtual void loop(int32_t count) = 0;
    virtual void stop() = 0;
    virtual void close() = 0;
    virtual bool isPlaying() const = 0;

    const std::string& getSourceFile() const { return file; }
    std::string toString() const { return file; }
    // Null and a listener already registered are ignored.
    void addSoundListener(SoundListener* listener);
    void removeSoundListener(SoundListener* listener);
    void processSoundEvent(const SoundEvent& event);

  protected:
    explicit Sound(std::string file) : file(std::move(file)) {}
    void raise(int32_t id) { processSoundEvent(SoundEvent(id, this)); }

    const std::string file;

  private:
    std::mutex listenerMutex;
    std::vector<SoundListener*> soundListeners;
};

}  // namespace kavro::sfx
