// LineListener: receiver of a line's events (the stop event) on the platform's audio event thread.
//
// A listener registers with one line; the line's close unregisters it and waits for a delivery in flight on
// another thread, so a listener that closes its line before it goes away is never called afterwards.
#pragma once

#include <cstdint>

namespace kavro::sfx::platform {

class Line;

struct LineEvent {
    enum class Type { STOP };
    Type type;
    Line* line;
    // The play the event ends (its Line::getPlay while it played).
    uint64_t play = 0;
};

class LineListener {
  public:
    virtual ~LineListener() = default;
    virtual void update(const LineEvent& event) = 0;
};

}  // namespace kavro::sfx::platform
