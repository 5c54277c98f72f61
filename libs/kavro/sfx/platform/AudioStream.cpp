/*
 * Reads sound files with libsndfile, which fetches its bytes from an InputStream through a table
 * of callbacks. The constructor opens the decoder and translates its format description; read and
 * readAll then pull 16-bit samples until the input is used up. The decoder holds a plain pointer
 * to the input, so the input must outlive it, both in close and in the destructor.
 */
#include "kavro/sfx/platform/AudioStream.h"

#include <sndfile.h>

#include <stdexcept>
#include <string>

namespace kavro::sfx::platform {

namespace {

InputStream* in(void* user) {
    return static_cast<InputStream*>(user);
}

sf_count_t vioLength(void* user) {
    return in(user)->size();
}
sf_count_t vioSeek(sf_count_t offset, int whence, void* user) {
    return in(user)->seek(offset, whence);
}
// Exceptions must not travel through the C library's frames, so a failure is handed over as 0
// bytes, just like the end of the input.
sf_count_t vioRead(void* target, sf_count_t count, void* user) {
    try {
        int64_t got = in(user)->read(target, count);
        return got < 0 ? 0 : got;
    } catch (const std::exception&) {
        return 0;
    }
}
sf_count_t vioWrite(const void*, sf_count_t, void*) {
    return 0;
}
sf_count_t vioTell(void* user) {
    return in(user)->tell();
}

SF_VIRTUAL_IO virtualIo = {vioLength, vioSeek, vioRead, vioWrite, vioTell};

}  // namespace

AudioStream::AudioStream(std::unique_ptr<InputStream> source) : input(std::move(source)) {
    if (!input) throw std::runtime_error("No input");
    // libsndfile expects the format field to be zero when a file is opened for reading.
    SF_INFO info{};
    file = sf_open_virtual(&virtualIo, SFM_READ, &info, input.get());
    // With no handle to ask, a null argument gets the message of the last failed open.
    if (!file) throw std::runtime_error(std::string("Unsupported audio input: ") + sf_strerror(nullptr));
    format.sampleRate = info.samplerate;
    format.channels = info.channels;
    frames = info.frames;
    switch (info.format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
            format.encoding = AudioFormat::Encoding::PCM_SIGNED;
            format.sampleBits = 8;
            break;
        case SF_FORMAT_PCM_U8:
            format.encoding = AudioFormat::Encoding::PCM_UNSIGNED;
            format.sampleBits = 8;
            break;
        case SF_FORMAT_PCM_16:
            format.encoding = AudioFormat::Encoding::PCM_SIGNED;
            format.sampleBits = 16;
            break;
        case SF_FORMAT_PCM_24:
            format.encoding = AudioFormat::Encoding::PCM_SIGNED;
            format.sampleBits = 24;
            break;
        case SF_FORMAT_PCM_32:
            format.encoding = AudioFormat::Encoding::PCM_SIGNED;
            format.sampleBits = 32;
            break;
        // Subformats outside the linear PCM cases, such as floating point, count as OTHER, which
        // StreamedSound refuses to play.
        default:
            format.encoding = AudioFormat::Encoding::OTHER;
            format.sampleBits = 16;
            break;
    }
    // FLAC reports the width of the PCM it decodes to, but its data is compressed: not linear PCM.
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) format.encoding = AudioFormat::Encoding::OTHER;
    if (format.channels <= 0 || format.sampleRate <= 0) {
        // The destructor does not run when the constructor throws, so the decoder is closed by
        // hand.
        sf_close(file);
        file = nullptr;
        throw std::runtime_error("Invalid audio format");
    }
}

AudioStream::~AudioStream() {
    if (file) sf_close(file);
}

// A request for 1001 bytes reads at most 500 samples and returns at most 1000. A request below 2
// bytes returns 0, which is not the end mark.
int64_t AudioStream::read(uint8_t* buffer, int64_t n) {
    if (!file) throw std::runtime_error("Stream closed");
    sf_count_t items = n / 2;
    if (items <= 0) return 0;
    sf_count_t got = sf_read_short(file, reinterpret_cast<short*>(buffer), items);
    if (got <= 0) {
        // No samples can mean the end or a failure; the decoder's error state decides between -1
        // and an exception.
        if (sf_error(file) != SF_ERR_NO_ERROR) throw std::runtime_error(sf_strerror(file));
        return -1;
    }
    return got * 2;
}

std::vector<int16_t> AudioStream::readAll() {
    std::vector<int16_t> samples;
    if (!file) return samples;
    std::vector<int16_t> chunk(static_cast<size_t>(4096 * format.channels));
    for (;;) {
        // This call counts frames, not samples: 100 stereo frames append 200 values. The loop
        // stops at the first read without frames and keeps what came before.
        sf_count_t got = sf_readf_short(file, chunk.data(), 4096);
        if (got <= 0) break;
        samples.insert(samples.end(), chunk.begin(), chunk.begin() + got * format.channels);
    }
    return samples;
}

// The decoder goes before the input it points to. Clearing the handle keeps the destructor from
// closing it twice; read throws from then on, and readAll returns nothing.
void AudioStream::close() {
    if (file) {
        sf_close(file);
        file = nullptr;
    }
    if (input) input->close();
}

}  // namespace kavro::sfx::platform
