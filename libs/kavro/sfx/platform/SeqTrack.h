// SeqTrack: one track of a MIDI sequence: events in tick order, events of one tick in the order they were
// added, and an end-of-track meta event that always stands last at the largest tick.
//
// A plain value owned by its Sequence; one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "kavro/sfx/platform/MidiEvent.h"

namespace kavro::sfx::platform {

class SeqTrack {
  public:
    SeqTrack();

    // Inserts after every event of the same or an earlier tick; an end-of-track event only moves the end.
    void add(MidiEvent event);
    // The events, the end-of-track event last.
    const std::vector<MidiEvent>& events() const { return list; }
    // The tick of the end-of-track event.
    int64_t ticks() const { return list.back().tick; }

  private:
    std::vector<MidiEvent> list;
};

}  // namespace kavro::sfx::platform
