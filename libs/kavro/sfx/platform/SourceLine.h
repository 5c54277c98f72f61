// SourceLine: a streaming source line: an OpenAL source fed through a small queue of buffers. write blocks
// until the queue has room; drain waits until everything written has played; flush discards what has not.
//
// An underrun while started restarts the source at the next write and raises no event; stop (of a started
// line) raises one stop event on the AudioSystem's event thread, and repeated stops raise no more. Owned by
// its sound and driven by the sound's worker thread; stop and close may come from other threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "kavro/sfx/platform/AudioFormat.h"
#include "kavro/sfx/platform/Line.h"

namespace kavro::sfx::platform {

class SourceLine final : public Line {
  public:
    static constexpr int32_t BUFFER_COUNT = 8;
    static constexpr int32_t BUFFER_BYTES = 8192;

    SourceLine() = default;
    ~SourceLine() override;

    // Opens for 8-bit unsigned or 16-bit signed samples in the machine's byte order, mono or stereo; throws
    // std::runtime_error for another format.
    void open(const AudioFormat& format);
    void close();
    void start();
    void stop();
    // Bytes written (whole frames); less than asked only when the line is stopped or closed meanwhile.
    int64_t write(const uint8_t* data, int64_t n);
    void drain();
    void flush();
    bool isActive() const override;
    bool isStarted() const { return started.load(); }
    // Bytes handed to write since the line was opened.
    int64_t getBytesWritten() const { return bytesWritten.load(); }

  private:
    // Takes the played buffers back into the pool.
    void reclaim();

    std::mutex mutex;
    std::vector<unsigned> buffers;
    std::vector<unsigned> freeBuffers;
    int alFormat = 0;
    int32_t sampleRate = 0;
    int32_t frameBytes = 1;
    std::atomic<bool> closing{false};
    std::atomic<int64_t> bytesWritten{0};
};

}  // namespace kavro::sfx::platform
