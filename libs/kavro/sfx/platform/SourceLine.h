// SourceLine: a streaming source line: an OpenAL source fed through a small queue of buffers (their count
// and size set at construction). write blocks until the queue has room; drain waits until everything
// written has played; flush discards what has not, and tells how much that was.
//
// An underrun while started restarts the source at the next write and raises no event; stop (of a started
// line) raises one stop event on the AudioSystem's event thread, and repeated stops raise no more. Owned by
// its sound and driven by the sound's worker thread; stop and close may come from other threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "kavro/sfx/platform/AudioFormat.h"
#include "kavro/sfx/platform/Line.h"

namespace kavro::sfx::platform {

class SourceLine final : public Line {
  public:
    static constexpr int32_t BUFFER_COUNT = 8;
    static constexpr int32_t BUFFER_BYTES = 8192;

    explicit SourceLine(int32_t bufferCount = BUFFER_COUNT, int32_t bufferBytes = BUFFER_BYTES);
    ~SourceLine() override;

    // Opens for 8-bit unsigned or 16-bit signed samples in the machine's byte order, mono or stereo; throws
    // std::runtime_error for another format.
    void open(const AudioFormat& format);
    void close();
    void start();
    void stop();
    // Bytes written (whole frames); less than asked only when the line is stopped or closed meanwhile, or
    // when `wanted` (if given) turns false while the write waits for room.
    int64_t write(const uint8_t* data, int64_t n, const std::function<bool()>& wanted = {});
    void drain();
    // Discards what has not been played; gives those frames (to the frame: no mix plays on meanwhile).
    int64_t flush();
    bool isActive() const override;
    using Line::isStarted;
    // Bytes handed to write since the line was opened.
    int64_t getBytesWritten() const { return bytesWritten.load(); }
    // Frames written since the line was opened and, of those, the frames not yet played (to the frame, as of
    // the device's last mix), read together.
    struct Progress {
        int64_t written = 0;
        int64_t unplayed = 0;
    };
    Progress getProgress();

    // Test seam: called by write and drain after they took the played buffers back, before they look at what
    // the source still holds (the moment a busy machine may hold the writing thread off while the source
    // plays out what it holds). Called with the line's lock held.
    void setAfterReclaim(std::function<void()> call) { afterReclaim = std::move(call); }

  private:
    // Takes the played buffers back into the pool.
    void reclaim();
    // Takes the first count queued buffers back into the pool (the source has played them).
    void unqueuePlayed(int count);

    const int32_t bufferCount;
    const int32_t bufferBytes;
    std::mutex mutex;
    std::vector<unsigned> buffers;
    std::vector<unsigned> freeBuffers;
    // Bytes held by each queued buffer.
    std::map<unsigned, int64_t> fill;
    int alFormat = 0;
    int32_t sampleRate = 0;
    int32_t frameBytes = 1;
    std::atomic<bool> closing{false};
    std::atomic<int64_t> bytesWritten{0};
    std::atomic<int64_t> queuedBytes{0};
    std::function<void()> afterReclaim;  // test seam, set before the line is used
};

}  // namespace kavro::sfx::platform
