// SmfWriter: writes a Sequence as a Standard MIDI File (format 0 or 1), without running status.
//
// Stateless; any thread. The path is used unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kavro/sfx/platform/Sequence.h"

namespace kavro::sfx::platform {

class SmfWriter {
  public:
    // The file types the writer can write for the sequence: {0, 1} for one track, {1} for several, none for
    // a sequence without tracks.
    static std::vector<int32_t> fileTypes(const Sequence& sequence);
    // The file's bytes; throws std::invalid_argument for a type it cannot write or a delta above 0x0FFFFFFF.
    static std::vector<uint8_t> encode(const Sequence& sequence, int32_t type);
    // Writes the file; the number of bytes written, or -1 when any step fails (a partial file is removed).
    static int64_t write(const Sequence& sequence, int32_t type, const std::string& path);

    SmfWriter() = delete;
};

}  // namespace kavro::sfx::platform
