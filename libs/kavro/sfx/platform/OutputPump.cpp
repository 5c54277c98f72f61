#include "kavro/sfx/platform/OutputPump.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "kavro/sfx/platform/AudioFormat.h"

namespace kavro::sfx::platform {

OutputPump::OutputPump(int32_t sampleRate, Render render)
    : sampleRate(sampleRate), render(std::move(render)) {}

OutputPump::~OutputPump() {
    stop();
}

bool OutputPump::start(int64_t first) {
    if (pumping.load()) return true;
    try {
        line = std::make_shared<SourceLine>(QUEUE_PIECES, PIECE_FRAMES * 4);
        AudioFormat format;
        format.sampleRate = sampleRate;
        format.channels = 2;
        format.sampleBits = 16;
        line->open(format);
        line->start();
        line->setGain(0.0f);
    } catch (const std::exception&) {
        line.reset();
        return false;
    }
    firstFrame = first;
    pumping = true;
    pump = std::thread([this] { run(); });
    return true;
}

void OutputPump::stop() {
    pumping = false;
    if (line) line->close();  // a write that waits for room returns
    if (pump.joinable()) pump.join();
}

uint64_t OutputPump::drop(int64_t fromFrame) {
    std::lock_guard lock(requests);
    dropFrom = std::max(dropFrom, fromFrame);
    return ++dropsAsked;
}

int64_t OutputPump::heardFrame() const {
    std::lock_guard lock(clock);
    int64_t dropped = framesDropped.load();
    SourceLine::Progress progress = line ? line->getProgress() : SourceLine::Progress{};
    return firstFrame + progress.written + dropped - progress.unplayed;
}

std::optional<int64_t> OutputPump::cutFrame(uint64_t drop) const {
    std::lock_guard lock(clock);
    if (drop > dropsDone) return std::nullopt;
    return cutAt;
}

int64_t OutputPump::getFramesWritten() const {
    return line ? line->getBytesWritten() / 4 : 0;
}

void OutputPump::run() {
    std::vector<int16_t> frames(2 * PIECE_FRAMES * PRIME_PIECES);
    // Frames of the last piece that a drop kept from being written.
    int64_t unwritten = 0;
    while (pumping.load()) {
        int64_t at = render(frames.data(), PIECE_FRAMES);
        int32_t count = PIECE_FRAMES;
        int32_t skip = 0;
        uint64_t asked = dropsAsked.load();
        bool drop = asked > dropsDone;
        if (drop) {
            // The sound after a drop goes in as one piece that outlasts a mix of the device, so it starts
            // without running dry; rendered before the flush, so that no mix comes between the two.
            render(frames.data() + 2 * PIECE_FRAMES, (PRIME_PIECES - 1) * PIECE_FRAMES);
            count = PRIME_PIECES * PIECE_FRAMES;
            // Every drop asked until all of it was rendered is carried out now, once: what was rendered before
            // the latest of them goes with the queue.
            int64_t from = 0;
            {
                std::lock_guard lock(requests);
                asked = dropsAsked.load();
                from = dropFrom;
            }
            skip = static_cast<int32_t>(std::clamp<int64_t>(from - at, 0, count));
        }
        if (drop || unwritten > 0) {
            // Flushed right before the write, so a stop is heard at the next mix; counted before anything
            // later is written, together with the flush, for heardFrame.
            std::lock_guard lock(clock);
            if (drop) {
                int64_t unplayed = line->flush();
                cutAt = firstFrame + line->getBytesWritten() / 4 + framesDropped.load() - unplayed;
                dropsDone = asked;
            }
            framesDropped += std::exchange(unwritten, 0) + skip;
        }
        // A drop asked for while the write waits leaves the rest of this older sound unwritten.
        int64_t bytes =
            line->write(reinterpret_cast<const uint8_t*>(frames.data() + 2 * skip), int64_t{count - skip} * 4,
                        [this, asked] { return pumping.load() && dropsAsked.load() == asked; });
        unwritten = count - skip - bytes / 4;
    }
}

}  // namespace kavro::sfx::platform
