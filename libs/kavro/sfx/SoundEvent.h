// SoundEvent: a sound's report of its start, stop, loop or end, handed straight to the sound's listeners
// (never through the event dispatcher).
//
// A plain record; the source is the sound that raised it and is only borrowed for the call.
#pragma once

#include <cstdint>
#include <string>

namespace kavro::sfx {

class Sound;

class SoundEvent {
  public:
    static constexpr int32_t UNKNOWN_EVENT = 0;
    static constexpr int32_t SOUND_STARTED = 1;
    static constexpr int32_t SOUND_STOPPED = 2;
    static constexpr int32_t SOUND_LOOPED = 3;
    static constexpr int32_t SOUND_ENDED = 4;

    SoundEvent(int32_t id, const Sound* source) : id(id), source(source) {}

    int32_t getID() const { return id; }
    const Sound* getSource() const { return source; }
    // "SoundEvent (id=SOUND_LOOPED, src=" + the source's text form + ")".
    std::string toString() const;

  private:
    int32_t id;
    const Sound* source;
};

}  // namespace kavro::sfx
