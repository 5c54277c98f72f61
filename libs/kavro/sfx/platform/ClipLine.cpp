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

// The sound a looping clip holds queued ahead, at least.
constexpr int64_t AHEAD_MICROS = 500000;
// And the passes it holds at most, however short the clip.
constexpr int64_t MAX_PASSES_AHEAD = 64;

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
    // The source takes its passes as a queue of the one buffer.
    frames = static_cast<int64_t>(samples.size()) / format.channels;
    sampleRate = format.sampleRate;
    int64_t micros = std::max<int64_t>(1, getMicrosecondLength());
    passesAhead = std::clamp<int64_t>((AHEAD_MICROS + micros - 1) / micros + 1, 2, MAX_PASSES_AHEAD);
}

void ClipLine::close() {
    deleteSource();
    if (buffer) {
        ALuint id = buffer;
        buffer = 0;
        alDeleteBuffers(1, &id);
    }
}

void ClipLine::start(int64_t passes) {
    if (!isOpen()) throw std::runtime_error("Line not open");
    std::lock_guard lock(mutex);
    int64_t from = pendingFrame.load();
    // Rewound first, so the stop an earlier play left behind never reads as the end of this one.
    alSourceRewind(source);
    alSourcei(source, AL_BUFFER, 0);
    passesQueued = 0;
    passesLeft = std::max<int64_t>(1, passes);
    queuePassesLocked();
    newPlay();
    alSourcePlay(source);
    if (from > 0) alSourcei(source, AL_SAMPLE_OFFSET, static_cast<ALint>(from));
    pendingFrame = 0;
}

void ClipLine::queuePassesLocked() {
    ALuint id = buffer;
    while (passesLeft > 0 && passesQueued < passesAhead) {
        alSourceQueueBuffers(source, 1, &id);
        --passesLeft;
        ++passesQueued;
    }
}

void ClipLine::halt() {
    if (!isOpen()) return;
    std::lock_guard lock(mutex);
    if (auto play = startedPlay()) takeStarted(*play);
    alSourceRewind(source);
    passesLeft = 0;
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

int64_t ClipLine::pollPassesEnded(uint64_t& play) {
    auto started = startedPlay();
    if (!started) return 0;
    std::lock_guard lock(mutex);
    ALint processed = 0;
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
    if (processed <= 0) return 0;
    // A source that played every pass it holds has stopped: its last pass is the end of the play (a stop
    // event), and stays queued for pollEnded to find.
    bool playing = processed < passesQueued;
    int64_t ended = playing ? processed : processed - 1;
    for (int64_t i = 0; i < ended; ++i) {
        ALuint id = 0;
        alSourceUnqueueBuffers(source, 1, &id);
        --passesQueued;
    }
    if (playing) queuePassesLocked();
    play = *started;
    return ended;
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
    std::lock_guard lock(mutex);
    int state = sourceState();
    if (state == AL_PLAYING || state == AL_PAUSED) {
        // In the pass that plays now: the offset counts from the first pass still queued.
        ALint processed = 0;
        alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
        alSourcei(source, AL_SAMPLE_OFFSET, static_cast<ALint>(processed * frames + frame));
        pendingFrame = 0;
    } else {
        pendingFrame = frame;
    }
}

int64_t ClipLine::getFramePosition() const {
    int state = sourceState();
    if (state == AL_PLAYING || state == AL_PAUSED) {
        // The offset counts from the first pass still queued, which may have been played already.
        ALint offset = 0;
        alGetSourcei(source, AL_SAMPLE_OFFSET, &offset);
        return frames > 0 ? offset % frames : 0;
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
