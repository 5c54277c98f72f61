// ScaleMutator: a Mutator that scales an element, each axis interpolated on its own, through the element's
// own setter (so the element's rules apply). Threads and ownership as for Mutator.
#pragma once

#include <memory>

#include "kavro/gfx/mutators/Mutator.h"

namespace kavro::gfx::mutators {

class ScaleMutator : public Mutator {
  public:
    ScaleMutator(const std::shared_ptr<Animation>& element, MutatorListener* listener)
        : Mutator(element, listener) {}

    void mutate(int64_t t) override;

  protected:
    const char* getKindName() const override { return "ScaleMutator"; }
};

}  // namespace kavro::gfx::mutators
