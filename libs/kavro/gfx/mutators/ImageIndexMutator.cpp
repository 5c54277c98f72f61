/*
 * Turns a time in the sequence into one sheet frame index and gives it to the element. The
 * constructor settles that the element can show frames, which the cast in target relies on, and
 * mutate finds the key frame with hasFrameList as its filter.
 */
#include "kavro/gfx/mutators/ImageIndexMutator.h"

#include <cmath>
#include <stdexcept>

#include "kavro/gfx/Animation.h"
#include "kavro/gfx/ImageIndexed.h"
#include "kavro/gfx/mutators/ImageIndexKeyFrame.h"

namespace kavro::gfx::mutators {

namespace {

bool hasFrameList(const KeyFrame& keyFrame) {
    const auto* typed = dynamic_cast<const ImageIndexKeyFrame*>(&keyFrame);
    return typed && typed->getFrames() && !typed->getFrames()->empty();
}

}  // namespace

ImageIndexMutator::ImageIndexMutator(const std::shared_ptr<Animation>& element, MutatorListener* listener)
    : Mutator(element, listener) {
    if (!dynamic_cast<ImageIndexed*>(element.get())) {
        // The base constructor registered this mutator already; the base destructor takes it off again.
        throw std::invalid_argument("ImageIndexMutator: the element shows no sheet frames");
    }
}

ImageIndexed& ImageIndexMutator::target() const {
    // Checked at construction; the element is kept alive by the caller for the call.
    return dynamic_cast<ImageIndexed&>(*element());
}

void ImageIndexMutator::mutate(int64_t t) {
    // Holds the element for the whole call, because target returns a reference and its own shared
    // pointer is gone by then.
    const std::shared_ptr<Animation> keep = element();
    if (t == getLength()) {
        const auto& last = as<ImageIndexKeyFrame>(lastKeyFrame());
        target().setImageIndex(last.getImageIndex() >= 0 ? last.getImageIndex() : last.getStopIndex());
        return;
    }
    int64_t offset = 0;
    // With a list of 100 ms followed by a run of 100 ms, the run plays from 0 to 99; from 100 to
    // 199 nothing is current and the index stays.
    const KeyFrame* current = currentKeyFrame(t, offset, hasFrameList);
    if (!current) return;
    const auto& keyFrame = as<ImageIndexKeyFrame>(*current);
    if (keyFrame.getImageIndex() >= 0) {
        target().setImageIndex(keyFrame.getImageIndex());
        return;
    }
    const double f = fraction(t - offset, keyFrame.getTime());
    const double start = keyFrame.getStartIndex();
    const double value = start + (static_cast<double>(keyFrame.getStopIndex()) - start) * f;
    target().setImageIndex(static_cast<int32_t>(std::trunc(value)));
}

}  // namespace kavro::gfx::mutators
