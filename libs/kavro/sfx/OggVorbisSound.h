// OggVorbisSound: an Ogg Vorbis sound played from its file while it is read, demultiplexed with libogg and
// decoded with libvorbis into 16-bit samples by a worker thread of its own (see StreamSound for the states
// and threads).
//
// The worker owns the decoder states, the input and the line from its start (or a restart) to its end.
#pragma once

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <array>
#include <memory>
#include <string>

#include "kavro/sfx/StreamSound.h"

namespace kavro::sfx {

class OggVorbisSound final : public StreamSound {
  public:
    static constexpr int32_t INPUT_SIZE = 8192;
    static constexpr int32_t OUTPUT_SIZE = 16384;

    // Stores the name; opens nothing.
    explicit OggVorbisSound(std::string file);
    ~OggVorbisSound() override;

    // A decoded sample as a 16-bit value: × 32767, truncated toward zero, limited to -32768..32767.
    static int16_t toSample(float value);

  protected:
    void startWorker() override;
    bool reopen() override;
    void feed() override;
    void release() override;

  private:
    // Sets the decoder up on the current input; false (with the failing step's text at ERROR) when the
    // headers cannot be read.
    bool initStream();
    // Reads up to INPUT_SIZE bytes into the sync state; throws when the read fails.
    void readInput();
    // The same while the headers are set up: false, with the failure's text at ERROR, when the read fails.
    bool readHeaderInput();
    void releaseDecoder();
    void closeInput();

    ogg_sync_state inputState{};
    ogg_stream_state outputState{};
    ogg_page page{};
    ogg_packet packet{};
    vorbis_info info{};
    vorbis_comment comment{};
    vorbis_dsp_state dspState{};
    vorbis_block block{};
    bool syncReady = false;
    bool streamReady = false;
    bool infoReady = false;
    bool dspReady = false;
    bool blockReady = false;
    std::unique_ptr<platform::InputStream> in;
    std::array<uint8_t, OUTPUT_SIZE> outputBuffer{};
    int32_t readOffset = 0;
    int32_t bytesRead = 0;
    int32_t outputSize = 0;
};

}  // namespace kavro::sfx
