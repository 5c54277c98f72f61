// AudioFormat: the sample format of a sound as the audio readers report it and the lines accept it.
//
// A plain value.
#pragma once

#include <cstdint>

namespace kavro::sfx::platform {

struct AudioFormat {
    enum class Encoding { PCM_SIGNED, PCM_UNSIGNED, OTHER };

    Encoding encoding = Encoding::PCM_SIGNED;
    int32_t sampleRate = 44100;
    int32_t sampleBits = 16;
    int32_t channels = 2;
    // Bytes per frame of the data a reader delivers (16-bit interleaved samples).
    int32_t frameSize() const { return channels * 2; }
};

}  // namespace kavro::sfx::platform
