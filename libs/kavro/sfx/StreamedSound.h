// StreamedSound: a long linear-PCM sound played from its file while it is read, in blocks of 64 KiB, by a
// worker thread of its own (see StreamSound for the states and threads).
//
// The worker owns the input, the reader and the line; the caller owns the sound.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kavro/sfx/StreamSound.h"
#include "kavro/sfx/platform/AudioStream.h"

namespace kavro::sfx {

class StreamedSound final : public StreamSound {
  public:
    static constexpr int32_t BUFFER_SIZE = 65536;

    // Stores the name; opens nothing.
    explicit StreamedSound(std::string file);
    ~StreamedSound() override;

  protected:
    void startWorker() override;
    bool reopen() override;
    void feed() override;
    void release() override;

  private:
    void openStream();
    void closeStream();

    std::unique_ptr<platform::AudioStream> stream;
    std::vector<uint8_t> buffer;
    int32_t frameSize = 1;
    int32_t carried = 0;
};

}  // namespace kavro::sfx
