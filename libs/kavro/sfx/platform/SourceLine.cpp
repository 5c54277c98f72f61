/*
 * Streams PCM bytes to an OpenAL source through a fixed set of buffers that circulate between a
 * free list and the source's queue. Writing takes back the played buffers, refills them and
 * restarts a source that ran dry; on a started line it sleeps and retries until all the data is
 * queued. Waiting loops release the mutex while they sleep, so a close, a flush or a progress
 * query can get in between. The count of queued bytes, less the source's play offset, tells how
 * much is still unplayed.
 */
#include "kavro/sfx/platform/SourceLine.h"

#include <AL/al.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>

namespace kavro::sfx::platform {

namespace {

constexpr auto WAIT = std::chrono::milliseconds(1);

}  // namespace

// At least two buffers, so that one can be refilled while another plays.
SourceLine::SourceLine(int32_t bufferCount, int32_t bufferBytes)
    : bufferCount(std::max(2, bufferCount)), bufferBytes(std::max(64, bufferBytes)) {}

SourceLine::~SourceLine() {
    close();
}

void SourceLine::open(const AudioFormat& format) {
    if (isOpen()) throw std::runtime_error("Line already open");
    if (format.channels == 1 && format.sampleBits == 16) {
        alFormat = AL_FORMAT_MONO16;
    } else if (format.channels == 2 && format.sampleBits == 16) {
        alFormat = AL_FORMAT_STEREO16;
    } else if (format.channels == 1 && format.sampleBits == 8) {
        alFormat = AL_FORMAT_MONO8;
    } else if (format.channels == 2 && format.sampleBits == 8) {
        alFormat = AL_FORMAT_STEREO8;
    } else {
        throw std::runtime_error("No line for " + std::to_string(format.channels) + " channels of " +
                                 std::to_string(format.sampleBits) + " bits");
    }
    if (format.sampleRate <= 0) throw std::runtime_error("No line for the sample rate");
    sampleRate = format.sampleRate;
    frameBytes = format.channels * format.sampleBits / 8;
    // Clears an error left by earlier calls, so the check below sees only the buffer generation.
    alGetError();
    buffers.assign(static_cast<size_t>(bufferCount), 0);
    alGenBuffers(bufferCount, buffers.data());
    if (alGetError() != AL_NO_ERROR) {
        buffers.clear();
        throw std::runtime_error("No buffers available");
    }
    try {
        createSource();
    } catch (...) {
        alDeleteBuffers(bufferCount, buffers.data());
        buffers.clear();
        throw;
    }
    freeBuffers = buffers;
    closing = false;
}

void SourceLine::close() {
    // Set before the lock is taken, so a waiting write or drain gives up at its next pass even if
    // it gets the lock first.
    closing = true;
    std::lock_guard lock(mutex);
    // The source goes before the buffers, as OpenAL refuses to delete buffers still queued on one.
    deleteSource();
    if (!buffers.empty()) {
        alDeleteBuffers(static_cast<ALsizei>(buffers.size()), buffers.data());
        buffers.clear();
        freeBuffers.clear();
        fill.clear();
        queuedBytes = 0;
    }
}

void SourceLine::start() {
    std::lock_guard lock(mutex);
    if (!isOpen()) throw std::runtime_error("Line not open");
    markStarted();
    // With an empty queue nothing is played yet; the next write starts the source once it has
    // data.
    ALint queued = 0;
    alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
    if (queued > 0 && sourceState() != AL_PLAYING) alSourcePlay(source);
}

void SourceLine::stop() {
    std::lock_guard lock(mutex);
    if (!isOpen()) return;
    // Paused rather than stopped, so the queue and the play position survive until the next start.
    if (sourceState() == AL_PLAYING) alSourcePause(source);
    postStop();
}

void SourceLine::reclaim() {
    ALint processed = 0;
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
    unqueuePlayed(processed);
}

void SourceLine::unqueuePlayed(int count) {
    while (count-- > 0) {
        ALuint id = 0;
        alSourceUnqueueBuffers(source, 1, &id);
        // An id still 0 means nothing was unqueued, and it must not reach the free list.
        if (!id) break;
        freeBuffers.push_back(id);
        // Subtracts what this buffer really held, which is less than a full buffer for the tail of
        // a write.
        queuedBytes -= std::exchange(fill[id], 0);
    }
}

int64_t SourceLine::write(const uint8_t* data, int64_t n, const std::function<bool()>& wanted) {
    // Only whole frames are queued: with 4-byte frames, 1023 bytes become 1020. The result counts
    // bytes queued, so it can be below the request.
    n -= n % frameBytes;
    int64_t done = 0;
    while (done < n) {
        {
            std::lock_guard lock(mutex);
            if (!isOpen() || closing) break;
            reclaim();
            ALint unplayed = 0;  // buffers the source still held to play when they were taken back
            // Read before anything new is queued. Unqueueing works from the front, so if 3 were
            // held, 2 are added and the source has stopped, taking back 3 leaves just the new 2 to
            // play.
            alGetSourcei(source, AL_BUFFERS_QUEUED, &unplayed);
            if (afterReclaim) afterReclaim();
            while (done < n && !freeBuffers.empty()) {
                int64_t chunk = std::min<int64_t>(n - done, bufferBytes - bufferBytes % frameBytes);
                ALuint id = freeBuffers.back();
                freeBuffers.pop_back();
                alBufferData(id, alFormat, data + done, static_cast<ALsizei>(chunk), sampleRate);
                alSourceQueueBuffers(source, 1, &id);
                fill[id] = chunk;
                queuedBytes += chunk;
                done += chunk;
                bytesWritten += chunk;
            }
            // Played once what fits is queued, so a source that starts (or restarts after running dry)
            // starts on all of it. One that ran dry since the buffers were taken back has played those it
            // still held: they go back first, or it would start over on them.
            if (isStarted() && sourceState() == AL_STOPPED) unqueuePlayed(unplayed);
            if (isStarted() && queuedBytes.load() > 0 && sourceState() != AL_PLAYING) alSourcePlay(source);
            // A line that is not started returns with what fitted, since no playback would free
            // more room.
            if (done >= n || !isStarted()) break;
        }
        // Asked outside the lock and only when data is left over, so a write that fits at once
        // never consults it.
        if (wanted && !wanted()) break;
        std::this_thread::sleep_for(WAIT);
    }
    return done;
}

void SourceLine::drain() {
    for (;;) {
        {
            std::lock_guard lock(mutex);
            // A line not started is not waited for, because its queue would never empty.
            if (!isOpen() || closing || !isStarted()) return;
            reclaim();
            ALint queued = 0;
            alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
            if (afterReclaim) afterReclaim();
            // A source that ran dry since the buffers were taken back has played them all.
            if (queued > 0 && sourceState() == AL_STOPPED) {
                unqueuePlayed(queued);
                queued = 0;
            }
            if (queued == 0) return;
            if (sourceState() != AL_PLAYING) alSourcePlay(source);
        }
        std::this_thread::sleep_for(WAIT);
    }
}

int64_t SourceLine::flush() {
    std::lock_guard lock(mutex);
    if (!isOpen()) return 0;
    // Paused first, so that what is left unplayed is read before any further mix.
    int state = sourceState();
    if (state == AL_PLAYING) alSourcePause(source);
    reclaim();
    ALint offset = 0;
    // The offset counts from the head of the queue, hence the reclaim before it. With 2048 bytes
    // queued in 4-byte frames and an offset of 100, 512 - 100 = 412 frames are unplayed. A source
    // that never played keeps offset 0.
    if (state == AL_PLAYING || state == AL_PAUSED) alGetSourcei(source, AL_SAMPLE_OFFSET, &offset);
    // A stopped source has played all it held.
    int64_t unplayed =
        state == AL_STOPPED ? 0 : std::max<int64_t>(0, queuedBytes.load() / frameBytes - offset);
    // Stopping marks all queued buffers as processed, which lets them be unqueued and the source
    // be detached from its buffers.
    alSourceStop(source);
    reclaim();
    alSourcei(source, AL_BUFFER, 0);
    // Rebuilt from the full set rather than appended to, so each buffer is listed once.
    freeBuffers = buffers;
    fill.clear();
    queuedBytes = 0;
    return unplayed;
}

SourceLine::Progress SourceLine::getProgress() {
    std::lock_guard lock(mutex);
    Progress progress;
    progress.written = bytesWritten.load() / frameBytes;
    // A closed line still reports the frames written, with none unplayed.
    if (!isOpen()) return progress;
    reclaim();
    // The offset counts from the first buffer still queued; a stopped source has played all it held.
    ALint offset = 0;
    int state = sourceState();
    if (state == AL_STOPPED) return progress;
    if (state == AL_PLAYING || state == AL_PAUSED) alGetSourcei(source, AL_SAMPLE_OFFSET, &offset);
    progress.unplayed = std::max<int64_t>(0, queuedBytes.load() / frameBytes - offset);
    return progress;
}

bool SourceLine::isActive() const {
    // False for a started line whose source ran dry, until a later write plays it again.
    return isStarted() && sourceState() == AL_PLAYING;
}

}  // namespace kavro::sfx::platform
