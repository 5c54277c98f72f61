// AudioStream: a sound file opened by the platform's audio readers (libsndfile), which recognise the format
// from the bytes; delivers the file's sample format and its frames as interleaved 16-bit signed samples in
// the machine's byte order.
//
// Owns its input. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kavro/sfx/platform/AudioFormat.h"
#include "kavro/sfx/platform/InputStream.h"

struct sf_private_tag;

namespace kavro::sfx::platform {

class AudioStream {
  public:
    // Throws std::runtime_error when the readers do not recognise the input.
    explicit AudioStream(std::unique_ptr<InputStream> input);
    ~AudioStream();
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    // The file's own format (its encoding and sample width as stored).
    const AudioFormat& getFormat() const { return format; }
    int64_t getFrameLength() const { return frames; }
    // Up to n bytes of 16-bit samples (a whole number of samples): the count, or -1 at the end.
    int64_t read(uint8_t* buffer, int64_t n);
    // Every remaining frame.
    std::vector<int16_t> readAll();
    // Throws std::runtime_error when closing the input fails.
    void close();

  private:
    std::unique_ptr<InputStream> input;
    sf_private_tag* file = nullptr;
    AudioFormat format;
    int64_t frames = 0;
};

}  // namespace kavro::sfx::platform
