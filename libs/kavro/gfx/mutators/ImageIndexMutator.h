// ImageIndexMutator: a Mutator that chooses the frame a sprite-sheet element shows. The element must
// implement ImageIndexed (the widget library's sprite-sheet element does); frames outside its sheet are
// ignored by it. A key frame with a constant frame shows it for its whole duration; otherwise the frame runs
// from the start index to the stop index. Key frames that carry a list of frames are passed over while
// interpolating (their duration counts towards the length but not towards the running offset); at the end the
// last key frame's constant frame is shown, or its stop index. Threads and ownership as for Mutator.
#pragma once

#include <memory>

#include "kavro/gfx/mutators/Mutator.h"

namespace kavro::gfx {
class ImageIndexed;
}

namespace kavro::gfx::mutators {

class ImageIndexMutator : public Mutator {
  public:
    // REQUIRES: element is not null and implements ImageIndexed (std::invalid_argument otherwise).
    ImageIndexMutator(const std::shared_ptr<Animation>& element, MutatorListener* listener);

    void mutate(int64_t t) override;

  protected:
    const char* getKindName() const override { return "ImageIndexMutator"; }

  private:
    ImageIndexed& target() const;
};

}  // namespace kavro::gfx::mutators
