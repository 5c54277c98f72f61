// RedrawEvent: a frame was drawn (SCREEN_DRAWN). The engine keeps one such event and delivers the same
// object after every frame. The source is the engine, not owned.
#pragma once

#include <cstdint>
#include <string>

namespace kavro::gfx {

class Sequencer;

class RedrawEvent {
  public:
    static constexpr int32_t UNKNOWN_EVENT = 0;
    static constexpr int32_t SCREEN_DRAWN = 1;

    RedrawEvent(int32_t id, Sequencer* source) : id(id), source(source) {}

    int32_t getID() const { return id; }
    Sequencer* getSource() const { return source; }
    // "RedrawEvent (id=SCREEN_DRAWN, source=" + the engine's tree listing + ")\n".
    std::string toString() const;

  private:
    int32_t id;
    Sequencer* source;
};

}  // namespace kavro::gfx
