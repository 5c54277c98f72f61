// MutatorEvent: what a Mutator reports to its listener (started, stopped, looped, ended). An immutable value;
// the source is the mutator, not owned.
#pragma once

#include <cstdint>
#include <string>

namespace kavro::gfx::mutators {

class Mutator;

class MutatorEvent {
  public:
    static constexpr int32_t UNKNOWN_EVENT = 0;
    static constexpr int32_t MUTATOR_STARTED = 1;
    static constexpr int32_t MUTATOR_STOPPED = 2;
    static constexpr int32_t MUTATOR_LOOPED = 3;
    static constexpr int32_t MUTATOR_ENDED = 4;

    MutatorEvent(int32_t id, Mutator* source) : id(id), source(source) {}

    int32_t getID() const { return id; }
    Mutator* getSource() const { return source; }
    // "MutatorEvent (id=MUTATOR_ENDED, source=AngleMutator (fx [0,0,8,8]))\n"; an id outside 0..4 is written
    // in decimal.
    std::string toString() const;

  private:
    int32_t id;
    Mutator* source;
};

}  // namespace kavro::gfx::mutators
