// LineListener: receiver of a line's events (the stop event, and the loop event of a clip that goes on into its
// next pass) on the platform's audio event thread.
//
// A listener registers with one line; the line's close unregisters it and waits for a delivery in flight on
// another thread, so a listener that closes its line before it goes away is never called afterwards.
#pragma once

#include <cstdint>

namespace kavro::sfx::platform {

class Line;

struct LineEvent {
    // STOP: the play ended or was stopped; LOOP: a pass of the play ended and the next goes on.
    enum class Type { STOP, LOOP };
    Type type;
    Line* line;
    // The play the event belongs to (its Line::getPlay while it played).
    uint64_t play = 0;
};

class LineListener {
  public:
    virtual ~LineListener() = default;
    virtual void update(const LineEvent& event) = 0;
};

}  // namespace kavro::sfx::platform
