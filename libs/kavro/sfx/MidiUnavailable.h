// MidiUnavailable: the failure of a MidiPlayer whose synthesizer, sound bank or sequencer cannot be had; its
// text is the one the player reports ("Unable to initialize synthesizer." and the like).
#pragma once

#include <stdexcept>

namespace kavro::sfx {

class MidiUnavailable : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace kavro::sfx
