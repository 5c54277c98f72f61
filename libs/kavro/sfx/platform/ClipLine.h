// ClipLine: an in-memory clip line: the whole sound decoded into one OpenAL buffer played by one source.
//
// stop pauses the source, so the play position stays where the line stopped; a line that plays to its end
// reads position 0. Stop events (an explicit stop of an active line, and the end of a play) come from the
// AudioSystem's event thread. Owned by its sound; any thread may call it.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "kavro/sfx/platform/AudioFormat.h"
#include "kavro/sfx/platform/Line.h"

namespace kavro::sfx::platform {

class ClipLine final : public Line {
  public:
    ClipLine() = default;
    ~ClipLine() override;

    // Opens the line on interleaved 16-bit samples of the format's rate and channel count; throws
    // std::runtime_error when no line can hold the format.
    void open(const AudioFormat& format, const std::vector<int16_t>& samples);
    void close();
    void start();
    void stop();
    bool isActive() const override;
    void setFramePosition(int64_t frame);
    int64_t getFramePosition() const;
    int64_t getFrameLength() const { return frames; }
    int64_t getMicrosecondLength() const;
    int64_t getMicrosecondPosition() const;
    void setMicrosecondPosition(int64_t microseconds);

  protected:
    std::optional<uint64_t> pollEnded() override;
    bool isStale() const override { return isActive(); }

  private:
    unsigned buffer = 0;
    int64_t frames = 0;
    int32_t sampleRate = 1;
    // The position set while the source is stopped (OpenAL reads 0 there until it plays).
    std::atomic<int64_t> pendingFrame{0};
};

}  // namespace kavro::sfx::platform
