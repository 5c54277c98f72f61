// Sequence: a multi-track MIDI sequence with a division in ticks per quarter note.
//
// A plain value; a sequencer keeps its own shared copy while it plays, so the builder may drop it.
#pragma once

#include <cstdint>
#include <vector>

#include "kavro/sfx/platform/SeqTrack.h"

namespace kavro::sfx::platform {

class Sequence {
  public:
    explicit Sequence(int32_t resolution) : resolution(resolution) {}

    int32_t getResolution() const { return resolution; }
    SeqTrack& createTrack() { return tracks.emplace_back(); }
    const std::vector<SeqTrack>& getTracks() const { return tracks; }
    // The largest tick of all tracks.
    int64_t getTickLength() const {
        int64_t ticks = 0;
        for (const auto& t : tracks) ticks = t.ticks() > ticks ? t.ticks() : ticks;
        return ticks;
    }

  private:
    int32_t resolution;
    std::vector<SeqTrack> tracks;
};

}  // namespace kavro::sfx::platform
