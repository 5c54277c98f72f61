/*
 * Keeps a track's events sorted by tick as they are added, ahead of one end event that the
 * constructor puts in and that insertions move only later.
 */
#include "kavro/sfx/platform/SeqTrack.h"

#include <algorithm>

namespace kavro::sfx::platform {

SeqTrack::SeqTrack() {
    list.push_back(MidiEvent::meta(MidiEvent::END_OF_TRACK, {}, 0));
}

void SeqTrack::add(MidiEvent event) {
    MidiEvent& end = list.back();
    if (event.metaType() == MidiEvent::END_OF_TRACK) {
        end.tick = std::max(end.tick, event.tick);
        return;
    }
    if (event.tick > end.tick) end.tick = event.tick;
    // The search stops short of the end event, so an event at the end's own tick still lands
    // before it.
    auto place = std::upper_bound(list.begin(), list.end() - 1, event.tick,
                                  [](int64_t tick, const MidiEvent& e) { return tick < e.tick; });
    list.insert(place, std::move(event));
}

}  // namespace kavro::sfx::platform
