/*
 * Owns the OpenAL source behind a line and keeps the play number and started flag in one atomic
 * word. newPlay raises the flag, and whoever clears it through takeStarted ends that play. The
 * source is registered with the AudioSystem after it is generated and unregistered before it is
 * deleted.
 */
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
    // Decibels to linear amplitude: -20 dB gives 0.1, 0 dB gives 1.
    alSourcef(source, AL_GAIN, std::pow(10.0f, decibels / 20.0f));
    gain = decibels;
}

void Line::postStop() {
    if (auto play = startedPlay(); play && takeStarted(*play)) system->post(this, *play);
}

// Setting bit 0 before adding 2 gives 9 (play 4, started) from both 6 and 7, play 3 without and
// with its flag.
void Line::newPlay() {
    uint64_t word = playState.load();
    // (play << 1 | any) to ((play + 1) << 1 | 1).
    while (!playState.compare_exchange_weak(word, (word | 1) + 2)) {
    }
}

std::optional<uint64_t> Line::startedPlay() const {
    uint64_t word = playState.load();
    if ((word & 1) == 0) return std::nullopt;
    return word >> 1;
}

bool Line::takeStarted(uint64_t play) {
    uint64_t word = play << 1 | 1;
    // The strong form cannot fail spuriously, which would lose the stop event.
    return playState.compare_exchange_strong(word, play << 1);
}

void Line::createSource() {
    if (source) return;
    // Clears an older error that the check below would misread.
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
    playState.fetch_and(~uint64_t{1});
    alSourceStop(id);
    // OpenAL refuses to delete a buffer still attached to a source.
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
