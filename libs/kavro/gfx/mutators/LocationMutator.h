// LocationMutator: a Mutator that moves an element along straight lines or quarter ellipses, through the
// element's own setter (so the element's rules apply). Threads and ownership as for Mutator.
#pragma once

#include <memory>

#include "kavro/gfx/mutators/Mutator.h"

namespace kavro::gfx::mutators {

class LocationMutator : public Mutator {
  public:
    LocationMutator(const std::shared_ptr<Animation>& element, MutatorListener* listener)
        : Mutator(element, listener) {}

    void mutate(int64_t t) override;

  protected:
    const char* getKindName() const override { return "LocationMutator"; }
};

}  // namespace kavro::gfx::mutators
