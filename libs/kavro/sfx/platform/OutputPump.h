// OutputPump: plays a synthesizer's sound on the audio output, and keeps the clock of what is heard.
//
// A pump thread renders the sound in pieces of PIECE_FRAMES through the render function and writes them to a
// streaming line that holds QUEUE_PIECES of them (186 ms at 44.1 kHz), so the sound plays on without a gap
// while the machine is busy. drop(from) discards the sound queued and not yet heard, and what was rendered
// before the stream frame `from`; the sound from there goes in as one piece of PRIME_PIECES that outlasts a
// mix of the device, so it is heard at the device's next mix. The pump carries a drop out at its next pass
// (late, on a machine that keeps it from running); until then the sound queued is still heard. Each drop
// has a number, and the pump keeps the stream frame heard when it cut the queued sound off (cutFrame).
//
// Carrying a drop out. The pass renders the sound after the drop first, then takes every drop asked so far
// (their numbers and the latest `from`, together), flushes the line (which stops its source) and writes the
// new sound at once. Every frame written in a pass was rendered before its take, so a drop asked after the
// take, carried out by the next pass, discards only sound rendered before it was asked; a drop is carried
// out once. The one mix of silence it can still leave: a pump thread held off between its flush and its
// write (microseconds apart) lets the device mix the stopped source, silent, once or more; the queued sound
// cannot be dropped without stopping the source, so this is not avoided, only kept to that moment.
//
// The heard clock. Stream frames are numbered as the render function numbers them (it gives the frame it
// renders first). Every frame rendered is written to the line or dropped unwritten, in stream order, so the
// frame the device plays now is the first frame plus the frames written and dropped, less the frames the
// line has not played yet.
//
// Threads. start and stop belong to the owner (the synthesizer's open and close); the pump thread runs from
// start to stop. The pump thread owns the piece buffer, the line's writes and flushes and the count of frames
// dropped, and it calls the render function (never under a lock of the pump). drop only marks the request
// under a lock of its own that it holds for nothing else, so it may be called from any thread under any
// lock. heardFrame, cutFrame and the counts may be read from any thread: heardFrame and cutFrame take the
// clock lock, then the line's, and the pump thread flushes the line, keeps the cut and counts what it drops
// under the clock lock, so they are read together.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "kavro/sfx/platform/SourceLine.h"

namespace kavro::sfx::platform {

class OutputPump {
  public:
    static constexpr int32_t PIECE_FRAMES = 256;
    static constexpr int32_t QUEUE_PIECES = 32;
    static constexpr int32_t PRIME_PIECES = 8;
    // Renders the frames (interleaved stereo 16-bit) into out and gives the stream frame of the first.
    using Render = std::function<int64_t(int16_t* out, int32_t frames)>;

    OutputPump(int32_t sampleRate, Render render);
    ~OutputPump();
    OutputPump(const OutputPump&) = delete;
    OutputPump& operator=(const OutputPump&) = delete;

    // Opens the line on the audio output and starts the pump at the stream frame; false when there is no
    // audio output.
    bool start(int64_t firstFrame);
    // Ends the pump thread and closes the line.
    void stop();
    // Drops what is queued and not yet heard, and the sound rendered before the stream frame; gives the
    // drop's number (1 for the first).
    uint64_t drop(int64_t fromFrame);
    // The stream frame the device plays now (the next to be heard).
    int64_t heardFrame() const;
    // Once the drop of that number has been carried out: the stream frame up to which the sound queued
    // before it was heard (the next that would have been). That is the frame of the last cut, which a
    // later drop replaces only after the pump's next render (so a source that the render pulls asks in
    // time); none while the drop waits.
    std::optional<int64_t> cutFrame(uint64_t drop) const;
    // Frames written to the line, and frames rendered and dropped before they were written.
    int64_t getFramesWritten() const;
    int64_t getFramesDropped() const { return framesDropped.load(); }

  private:
    void run();

    const int32_t sampleRate;
    const Render render;
    std::shared_ptr<SourceLine> line;
    std::thread pump;
    std::atomic<bool> pumping{false};
    // The drops asked for: their count, and the latest frame from which the sound follows them, changed
    // together under the request lock (the count is also read without it, to see that one was asked).
    std::mutex requests;
    std::atomic<uint64_t> dropsAsked{0};
    int64_t dropFrom = 0;
    int64_t firstFrame = 0;
    mutable std::mutex clock;
    std::atomic<int64_t> framesDropped{0};
    // Written by the pump thread under the clock lock: the drops carried out, and the frame heard at the
    // last cut.
    uint64_t dropsDone = 0;
    int64_t cutAt = 0;
};

}  // namespace kavro::sfx::platform
