// MutatorListener: the one receiver of a Mutator's events: MUTATOR_STARTED and MUTATOR_STOPPED on the thread
// that starts or stops it, MUTATOR_LOOPED and MUTATOR_ENDED on the frame-loop thread, all under the engine's
// lock. Not owned by the mutator.
#pragma once

namespace kavro::gfx::mutators {

class MutatorEvent;

class MutatorListener {
  public:
    virtual ~MutatorListener() = default;
    virtual void handleMutatorEvent(const MutatorEvent& event) = 0;
};

}  // namespace kavro::gfx::mutators
