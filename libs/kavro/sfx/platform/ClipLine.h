// ClipLine: an in-memory clip line: the whole sound decoded into one OpenAL buffer played by one source.
//
// A play is one or more passes of the clip: the first from the position set, the others from the start,
// each queued on the source behind the one before it (the same buffer again), a whole stretch ahead, so a
// loop goes from the end of a pass into the next within the device's mix, whatever the event thread and
// the listeners it calls are doing. The event thread tells each end of a pass that another follows (a loop
// event) and queues the passes that are still to come; a thread held off longer than the passes queued
// lets the play run dry and end (a stop event with passes left).
//
// stop pauses the source, so the play position stays where the line stopped; a line that plays to its end
// reads position 0. Stop events (an explicit stop of an active line, and the end of a play) and loop events
// come from the AudioSystem's event thread. Owned by its sound; any thread may call it (the queue of the
// source is changed under the line's lock, which the event thread takes after the system's line lock).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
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
    // Plays the passes (at least one) from the position set.
    void start(int64_t passes = 1);
    void stop();
    // Ends the play at once, without a stop event, at position 0 (a loop whose next pass is not to sound).
    void halt();
    bool isActive() const override;
    void setFramePosition(int64_t frame);
    int64_t getFramePosition() const;
    int64_t getFrameLength() const { return frames; }
    int64_t getMicrosecondLength() const;
    int64_t getMicrosecondPosition() const;
    void setMicrosecondPosition(int64_t microseconds);

  protected:
    std::optional<uint64_t> pollEnded() override;
    int64_t pollPassesEnded(uint64_t& play) override;
    bool isStale() const override { return isActive(); }

  private:
    // Queues passes still to come until the source holds the stretch ahead.
    void queuePassesLocked();

    unsigned buffer = 0;
    int64_t frames = 0;
    int32_t sampleRate = 1;
    // How many passes the source holds at most: enough for half a second of sound, and at least the one
    // playing and the next.
    int64_t passesAhead = 2;
    // The position set while the source is stopped (OpenAL reads 0 there until it plays).
    std::atomic<int64_t> pendingFrame{0};
    // Under the lock: the passes of the play not queued yet, and the passes queued and not taken back.
    std::mutex mutex;
    int64_t passesLeft = 0;
    int64_t passesQueued = 0;
};

}  // namespace kavro::sfx::platform
