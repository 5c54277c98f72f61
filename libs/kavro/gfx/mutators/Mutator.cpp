/*
 * Plays a sequence of key frames against the clock. start notes the time, and each update turns
 * the time passed into a position in the sequence for the kind's mutate, which uses the lookup and
 * fraction helpers here to work out its value. Events reach the listener synchronously, inside
 * start, stop and update.
 */
#include "kavro/gfx/mutators/Mutator.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "kavro/gfx/Animation.h"
#include "kavro/gfx/Saturating.h"
#include "kavro/gfx/mutators/KeyFrame.h"
#include "kavro/gfx/mutators/MutatorEvent.h"
#include "kavro/gfx/mutators/MutatorListener.h"
#include "kavro/util/Clock.h"
#include "kavro/util/Debugger.h"

namespace kavro::gfx::mutators {

using kavro::util::Debugger;

namespace {

constexpr double RADIANS = std::numbers::pi / 180.0;

}  // namespace

Mutator::Mutator(const std::shared_ptr<Animation>& element, MutatorListener* listener)
    : animation(element), mutatorListener(listener) {
    if (!element) throw std::invalid_argument("Mutator: no element");
    // The derived part is not built yet, so nothing reached from this call may use the mutator's
    // virtual methods.
    element->addMutator(this);
}

Mutator::~Mutator() {
    // The copy keeps the iteration valid even if an element changes listedBy while taking this
    // mutator off.
    const std::vector<Animation*> elements = listedBy;
    for (Animation* element : elements) element->removeEveryMutator(this);
}

std::shared_ptr<KeyFrame> Mutator::getKeyFrame(int32_t index) const {
    if (index < 0 || index >= getKeyFrames()) return nullptr;
    return keyFrames[static_cast<size_t>(index)];
}

void Mutator::update(int64_t now) {
    try {
        // If the clock is set back this is negative; no key frame covers a negative time, so the
        // property keeps its value.
        const int64_t elapsed = now - startTime;
        if (elapsed >= length) {
            // A negative count is endless: it is left as it is rather than counted towards overflow.
            if (loops > 0) --loops;
            // start(3) plays three times: two passes end in MUTATOR_LOOPED, the third in
            // MUTATOR_ENDED. running is cleared before the event, so a listener may call start
            // again from its handler.
            if (loops == 0) {
                mutate(length);
                running = false;
                processMutatorEvent(MutatorEvent(MutatorEvent::MUTATOR_ENDED, this));
                return;
            }
            // The overshoot is carried into the next pass so that repeats do not drift: with
            // length 100, start 1000 and now 1130, the new start is 1100 and the pass begins at
            // 30.
            startTime = now - (elapsed - length);
            mutate(elapsed - length);
            processMutatorEvent(MutatorEvent(MutatorEvent::MUTATOR_LOOPED, this));
        } else {
            mutate(elapsed);
        }
    } catch (...) {
        // An element that is gone or a key frame of the wrong kind lands here, which ends the run
        // instead of failing again on every frame.
        Debugger::println("Mutator.mutate() caught exception.", Debugger::ERROR);
        running = false;
        processMutatorEvent(MutatorEvent(MutatorEvent::MUTATOR_ENDED, this));
    }
}

void Mutator::start(int32_t loopCount) {
    if (running) return;
    startTime = kavro::util::Clock::currentTimeMillis();
    loops = loopCount == 0 ? 1 : loopCount;
    running = true;
    processMutatorEvent(MutatorEvent(MutatorEvent::MUTATOR_STARTED, this));
}

void Mutator::stop() {
    if (!running) return;
    running = false;
    processMutatorEvent(MutatorEvent(MutatorEvent::MUTATOR_STOPPED, this));
}

void Mutator::addKeyFrame(std::shared_ptr<KeyFrame> keyFrame) {
    if (running || !keyFrame) return;
    // length must stay the sum of all key frame times, since update compares against it.
    length = saturatingAdd(length, keyFrame->getTime());
    keyFrames.push_back(std::move(keyFrame));
}

void Mutator::clearKeyFrames() {
    if (running) return;
    keyFrames.clear();
    length = 0;
}

double Mutator::fraction(int64_t t, int64_t period) {
    if (period <= 0) return 0.0;
    return static_cast<double>(t % period) / static_cast<double>(period);
}

// Coordinates are worked out in double and come back as the nearest 32-bit value, so no input overflows.
QPoint Mutator::getLinearLocation(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double f) {
    // Only the distance is truncated: from 10 to 0 at 0.25 it is -2.5, cut to -2, which gives 8.
    return QPoint(clampToInt32(x1 + std::trunc((static_cast<double>(x2) - x1) * f)),
                  clampToInt32(y1 + std::trunc((static_cast<double>(y2) - y1) * f)));
}

QPoint Mutator::getEllipseLocation(int32_t cx, int32_t cy, int32_t rx, int32_t ry, double angle, double f) {
    const double t = 360.0 * f * RADIANS;
    const double a = angle * RADIANS;
    const double ex = rx * std::cos(t);
    const double ey = ry * std::sin(t);
    return QPoint(clampToInt32(cx + std::trunc(ex * std::cos(a) - ey * std::sin(a))),
                  clampToInt32(cy + std::trunc(ex * std::sin(a) + ey * std::cos(a))));
}

QPoint Mutator::getEllipseLocation(int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t start,
                                   int32_t stop, double f) {
    return arcLocation(cx, cy, rx, ry, start, stop, f);
}

QPoint Mutator::arcLocation(double cx, double cy, double rx, double ry, int32_t start, int32_t stop,
                            double f) {
    // Adding 270 puts angle 0 at the top, as y grows downwards: 0 to 90 runs from (cx, cy - ry) to
    // (cx + rx, cy). The sum is taken in 64 bits so a large start cannot overflow.
    const double degrees = static_cast<double>((static_cast<int64_t>(start) + 270) % 360) +
                           f * (static_cast<double>(stop) - start);
    const double a = degrees * RADIANS;
    return QPoint(clampToInt32(cx + rx * std::cos(a)), clampToInt32(cy + ry * std::sin(a)));
}

std::string Mutator::toString() const {
    auto element = animation.lock();
    return std::string(getKindName()) + " (" + (element ? element->toString() : "null") + ")";
}

void Mutator::processMutatorEvent(const MutatorEvent& event) {
    if (mutatorListener) mutatorListener->handleMutatorEvent(event);
}

std::shared_ptr<Animation> Mutator::element() const {
    auto element = animation.lock();
    if (!element) throw std::logic_error("Mutator: element is gone");
    return element;
}

const KeyFrame& Mutator::lastKeyFrame() const {
    if (keyFrames.empty()) throw std::logic_error("Mutator: no key frame");
    return *keyFrames.back();
}

const KeyFrame* Mutator::currentKeyFrame(int64_t t, int64_t& offset,
                                         bool (*passOver)(const KeyFrame&)) const {
    int64_t o = 0;
    for (const auto& keyFrame : keyFrames) {
        if (passOver && passOver(*keyFrame)) continue;
        const int64_t end = saturatingAdd(o, keyFrame->getTime());
        // A boundary belongs to the later key frame: with times 100 and 50, t = 100 finds the
        // second with offset 100, and t = 150 finds none. A key frame of zero duration is never
        // current.
        if (o <= t && t < end) {
            offset = o;
            return keyFrame.get();
        }
        o = end;
    }
    return nullptr;
}

}  // namespace kavro::gfx::mutators
