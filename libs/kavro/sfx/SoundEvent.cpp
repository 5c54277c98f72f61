/*
 * Builds the text form of a sound event from its id and the file name of its source.
 */
#include "kavro/sfx/SoundEvent.h"

#include "kavro/sfx/Sound.h"

namespace kavro::sfx {

std::string SoundEvent::toString() const {
    const char* name = "UNKNOWN_EVENT";
    switch (id) {
        case SOUND_STARTED:
            name = "SOUND_STARTED";
            break;
        case SOUND_STOPPED:
            name = "SOUND_STOPPED";
            break;
        case SOUND_LOOPED:
            name = "SOUND_LOOPED";
            break;
        case SOUND_ENDED:
            name = "SOUND_ENDED";
            break;
        default:
            break;
    }
    // A start event of a.ogg reads "SoundEvent (id=SOUND_STARTED, src=a.ogg)"; a null source reads
    // "null".
    return std::string("SoundEvent (id=") + name + ", src=" + (source ? source->toString() : "null") + ")";
}

}  // namespace kavro::sfx
