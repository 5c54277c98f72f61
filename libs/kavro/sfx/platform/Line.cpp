#include "kavro/sfx/platform/Line.h"

#include <AL/al.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "kavro/sfx/platform/AudioSystem.h"
#include "kavro/sfx/platform/GainRefused.h"

namespace kavro::sfx::platform {

Line::Line() : system(AudioSystem::instance()) {}

Line::~Line() {
    deleteSource();
}

void Line::setLineListener(LineListener* newListener) {
    listener = newListener;
}

void Line::setGain(float decibels) {
    if (!(decibels >= MIN_GAIN && decibels <= MAX_GAIN))
        throw GainRefused("Requested gain " + std::to_string(decibels) + " dB outside " +
                          std::to_string(MIN_GAIN) + ".." + std::to_string(MAX_GAIN));
    if (!source) throw std::runtime_error("Line not open");
    alSourcef(source, AL_GAIN, std::pow(10.0f, decibels / 20.0f));
    gain = decibels;
}

void Line::postStop() {
    uint64_t play = plays.load();
    if (started.exchange(false)) system->post(this, play);
}

void Line::createSource() {
    if (source) return;
    alGetError();
    ALuint id = 0;
    alGenSources(1, &id);
    if (alGetError() != AL_NO_ERROR || id == 0) throw std::runtime_error("No line available");
    source = id;
    system->registerLine(this);
}

void Line::deleteSource() {
    if (!source) return;
    system->unregisterLine(this);
    ALuint id = source;
    source = 0;
    started = false;
    alSourceStop(id);
    alSourcei(id, AL_BUFFER, 0);
    alDeleteSources(1, &id);
}

int Line::sourceState() const {
    if (!source) return AL_STOPPED;
    ALint state = AL_STOPPED;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    return state;
}

}  // namespace kavro::sfx::platform
