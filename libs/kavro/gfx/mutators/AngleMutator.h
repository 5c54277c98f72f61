// AngleMutator: a Mutator that turns an element from angle to angle (no shortest-way logic: 350 to 10 turns
// back through 180), through the element's own setter (so the element's rules apply). Threads and ownership
// as for Mutator.
#pragma once

#include <memory>

#include "kavro/gfx/mutators/Mutator.h"

namespace kavro::gfx::mutators {

class AngleMutator : public Mutator {
  public:
    AngleMutator(const std::shared_ptr<Animation>& element, MutatorListener* listener)
        : Mutator(element, listener) {}

    void mutate(int64_t t) override;

  protected:
    const char* getKindName() const override { return "AngleMutator"; }
};

}  // namespace kavro::gfx::mutators
