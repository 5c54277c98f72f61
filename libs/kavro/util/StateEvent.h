// StateEvent: what a StateMachine reports to its listener about a switch: the exit of a state, the entry
// of a state, and the change from one state to another. A plain record (not a dispatcher event); it does
// not own the states it names, which stay valid for the time of the listener's call.
#pragma once

#include <cstdint>
#include <string>

namespace kavro::util {

class State;

class StateEvent {
  public:
    static constexpr int32_t UNKNOWN_EVENT = 0;
    static constexpr int32_t STATE_CHANGED = 1;
    static constexpr int32_t STATE_ENTERED = 2;
    static constexpr int32_t STATE_EXITED = 3;

    StateEvent(int32_t id, State* source, State* opposite) : id(id), source(source), opposite(opposite) {}

    int32_t getID() const { return id; }
    State* getSource() const { return source; }
    State* getOpposite() const { return opposite; }

    // "StateEvent (id=STATE_ENTERED, source=A, opposite=null)" followed by a line feed.
    std::string toString() const;

  private:
    int32_t id;
    State* source;
    State* opposite;
};

}  // namespace kavro::util
