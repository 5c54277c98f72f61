// KeyFrame: one step of a Mutator's sequence, lasting a number of milliseconds (a duration of 0 or less is
// stored as 0 and is never interpolated). The concrete key frames add the start and stop values of their
// property. Immutable; shared (std::shared_ptr) by the mutators that play it, readable from any thread.
#pragma once

#include <cstdint>

namespace kavro::gfx::mutators {

class KeyFrame {
  public:
    explicit KeyFrame(int64_t time) : time(time > 0 ? time : 0) {}
    virtual ~KeyFrame() = default;

    int64_t getTime() const { return time; }

  private:
    const int64_t time;
};

}  // namespace kavro::gfx::mutators
