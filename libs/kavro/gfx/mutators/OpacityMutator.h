// OpacityMutator: a Mutator that fades an element's opacity (values outside 0..1 are ignored by the element),
// through the element's own setter (so the element's rules apply). Threads and ownership as for Mutator.
#pragma once

#include <memory>

#include "kavro/gfx/mutators/Mutator.h"

namespace kavro::gfx::mutators {

class OpacityMutator : public Mutator {
  public:
    OpacityMutator(const std::shared_ptr<Animation>& element, MutatorListener* listener)
        : Mutator(element, listener) {}

    void mutate(int64_t t) override;

  protected:
    const char* getKindName() const override { return "OpacityMutator"; }
};

}  // namespace kavro::gfx::mutators
