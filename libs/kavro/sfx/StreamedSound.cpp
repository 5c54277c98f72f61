/*
 * Supplies the worker's hooks for linear PCM: startWorker opens the file and a matching line, feed
 * then moves one block per pass, and reopen or the end of a pass starts the file again from its
 * beginning. The members are used by the worker alone while it runs, so they need no lock.
 */
#include "kavro/sfx/StreamedSound.h"

#include <cstring>
#include <stdexcept>

namespace kavro::sfx {

using platform::AudioFormat;

StreamedSound::StreamedSound(std::string file) : StreamSound(std::move(file), "StreamedSound") {}

StreamedSound::~StreamedSound() {
    shutdown();
}

void StreamedSound::openStream() {
    stream = std::make_unique<platform::AudioStream>(openInput());
    // Bytes left from the previous stream must not be joined to the start of the new one.
    carried = 0;
}

void StreamedSound::closeStream() {
    if (!stream) return;
    // Moved out first, so stream is already null if close throws.
    auto old = std::move(stream);
    old->close();
}

void StreamedSound::startWorker() {
    openStream();
    const AudioFormat& format = stream->getFormat();
    if (format.encoding == AudioFormat::Encoding::OTHER)
        throw std::runtime_error(file + " is not PCM compatible.");
    AudioFormat lineFormat = format;
    // The reader delivers signed 16-bit samples whatever the file stores, so the line is opened
    // for those and not for the file's own width. Stereo gives a frame of 4 bytes.
    lineFormat.sampleBits = 16;
    lineFormat.encoding = AudioFormat::Encoding::PCM_SIGNED;
    frameSize = lineFormat.frameSize();
    buffer.assign(BUFFER_SIZE, 0);
    line = std::make_unique<platform::SourceLine>();
    line->setLineListener(this);
    line->open(lineFormat);
    line->start();
    setGain();
    soundState = PLAYING;
    raise(SoundEvent::SOUND_STARTED);
}

bool StreamedSound::reopen() {
    closeStream();
    openStream();
    return true;
}

void StreamedSound::feed() {
    if (!stream) throw std::runtime_error("No input");
    int64_t got = stream->read(buffer.data() + carried, BUFFER_SIZE - carried);
    if (got > 0) {
        int64_t total = carried + got;
        // Only whole frames go to the line: with 4-byte frames, 1002 bytes split into 1000 written
        // and 2 moved to the front for the next read.
        int64_t whole = total / frameSize * frameSize;
        writeLine(buffer.data(), whole);
        carried = static_cast<int32_t>(total - whole);
        if (carried > 0) std::memmove(buffer.data(), buffer.data() + whole, static_cast<size_t>(carried));
    } else if (got < 0) {
        // With a count of 2, the first end leaves 1 and reopens the file, the second reaches 0 and
        // ends the sound. A count of 0 skips this and loops on.
        if (loops.load() > 0) {
            if (--loops == 0) {
                endPlay();
                return;
            }
        }
        closeStream();
        openStream();
        raise(SoundEvent::SOUND_LOOPED);
    }
}

void StreamedSound::release() {
    closeStream();
}

}  // namespace kavro::sfx
