#include "kavro/sfx/platform/ClipLine.h"

#include <AL/al.h>

#include <algorithm>
#include <stdexcept>

#include "kavro/sfx/platform/AudioSystem.h"

namespace kavro::sfx::platform {

namespace {

ALenum formatFor(int32_t channels) {
    switch (channels) {
        case 1:
            return AL_FORMAT_MONO16;
        case 2:
            return AL_FORMAT_STEREO16;
        case 4:
            return alGetEnumValue("AL_FORMAT_QUAD16");
        case 6:
            return alGetEnumValue("AL_FORMAT_51CHN16");
        case 7:
            return alGetEnumValue("AL_FORMAT_61CHN16");
        case 8:
            return alGetEnumValue("AL_FORMAT_71CHN16");
        default:
            return 0;
    }
}

}  // namespace

ClipLine::~ClipLine() {
    close();
}

void ClipLine::open(const AudioFormat& format, const std::vector<int16_t>& samples) {
    if (isOpen()) throw std::runtime_error("Line already open");
    ALenum alFormat = formatFor(format.channels);
    if (alFormat == 0 || alFormat == -1)
        throw std::runtime_error("No line for " + std::to_string(format.channels) + " channels");
    if (format.sampleRate <= 0) throw std::runtime_error("No line for the sample rate");
    if (samples.size() > static_cast<size_t>(INT32_MAX))
        throw std::runtime_error("Sound too long for a clip");
    alGetError();
    ALuint id = 0;
    alGenBuffers(1, &id);
    if (alGetError() != AL_NO_ERROR) throw std::runtime_error("No buffer available");
    alBufferData(id, alFormat, samples.empty() ? nullptr : samples.data(),
                 static_cast<ALsizei>(samples.size() * sizeof(int16_t)), format.sampleRate);
    if (alGetError() != AL_NO_ERROR) {
        alDeleteBuffers(1, &id);
        throw std::runtime_error("Line cannot hold the sound");
    }
    buffer = id;
    try {
        createSource();
    } catch (...) {
        alDeleteBuffers(1, &id);
        buffer = 0;
        throw;
    }
    alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
    frames = static_cast<int64_t>(samples.size()) / format.channels;
    sampleRate = format.sampleRate;
}

void ClipLine::close() {
    deleteSource();
    if (buffer) {
        ALuint id = buffer;
        buffer = 0;
        alDeleteBuffers(1, &id);
    }
}

void ClipLine::start() {
    if (!isOpen()) throw std::runtime_error("Line not open");
    int64_t from = pendingFrame.load();
    // Rewound first, so the stop an earlier play left behind never reads as the end of this one.
    alSourceRewind(source);
    newPlay();
    alSourcePlay(source);
    if (from > 0) alSourcei(source, AL_SAMPLE_OFFSET, static_cast<ALint>(from));
    pendingFrame = 0;
}

void ClipLine::stop() {
    if (!isOpen()) return;
    if (sourceState() == AL_PLAYING) {
        alSourcePause(source);
        postStop();
    }
}

bool ClipLine::isActive() const {
    return sourceState() == AL_PLAYING;
}

std::optional<uint64_t> ClipLine::pollEnded() {
    // The play is read before the state: a start after that read makes a new play, whose flag the take
    // leaves alone, so its end is still found by a later poll.
    auto play = startedPlay();
    if (!play || sourceState() != AL_STOPPED || !takeStarted(*play)) return std::nullopt;
    pendingFrame = 0;
    return play;
}

void ClipLine::setFramePosition(int64_t frame) {
    if (!isOpen()) throw std::runtime_error("Line not open");
    frame = std::clamp<int64_t>(frame, 0, frames);
    int state = sourceState();
    if (state == AL_PLAYING || state == AL_PAUSED) {
        alSourcei(source, AL_SAMPLE_OFFSET, static_cast<ALint>(frame));
        pendingFrame = 0;
    } else {
        pendingFrame = frame;
    }
}

int64_t ClipLine::getFramePosition() const {
    int state = sourceState();
    if (state == AL_PLAYING || state == AL_PAUSED) {
        ALint offset = 0;
        alGetSourcei(source, AL_SAMPLE_OFFSET, &offset);
        return offset;
    }
    return pendingFrame.load();
}

int64_t ClipLine::getMicrosecondLength() const {
    return frames * 1000000 / sampleRate;
}

int64_t ClipLine::getMicrosecondPosition() const {
    return getFramePosition() * 1000000 / sampleRate;
}

void ClipLine::setMicrosecondPosition(int64_t microseconds) {
    // Clamped to the clip first (its end included), so the product cannot overflow.
    int64_t end = (frames * 1000000 + sampleRate - 1) / sampleRate;
    setFramePosition(std::clamp<int64_t>(microseconds, 0, end) * sampleRate / 1000000);
}

}  // namespace kavro::sfx::platform
