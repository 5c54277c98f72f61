// SoundListener: receiver of a sound's events. Called synchronously on the thread that raised the event
// (the caller's, a streamed sound's worker or the audio event thread). Listeners are not owned by sounds.
#pragma once

#include "kavro/sfx/SoundEvent.h"

namespace kavro::sfx {

class SoundListener {
  public:
    virtual ~SoundListener() = default;
    virtual void handleSoundEvent(const SoundEvent& event) = 0;
};

}  // namespace kavro::sfx
