// Mutator: time-based linear key-frame animation of one property of one element. It holds a sequence of key
// frames and, each time the frame loop advances it, sets the property to the value interpolated for the time
// elapsed since it was started; it repeats the sequence a given number of times or without end and reports
// start, stop, each repetition and the end to one listener.
//
// Ownership: the application owns the mutator. The constructor registers it with its element and the
// destructor takes it off again, and off every other element it was added to, so no element's list ever
// holds a destroyed mutator. The mutator refers
// to its element weakly (an element that is gone is not kept alive). Key frames are shared, the listener is
// not owned.
//
// Threads: update and mutate run on the frame-loop thread under the engine's lock. start, stop,
// addKeyFrame, clearKeyFrames and destruction are the application's; callers on other threads than the frame
// loop take the engine's lock (Sequencer::getEngineLock).
#pragma once

#include <QPoint>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kavro::gfx {
class Animation;
}

namespace kavro::gfx::mutators {

class KeyFrame;
class MutatorEvent;
class MutatorListener;

class Mutator {
  public:
    // REQUIRES: element is not null (std::invalid_argument otherwise).
    Mutator(const std::shared_ptr<Animation>& element, MutatorListener* listener);
    virtual ~Mutator();
    Mutator(const Mutator&) = delete;
    Mutator& operator=(const Mutator&) = delete;

    // Advances to the wall-clock time now (ms).
    void update(int64_t now);
    // Sets the element's property to its value t ms into the sequence.
    virtual void mutate(int64_t t) = 0;

    std::shared_ptr<Animation> getAnimation() const { return animation.lock(); }
    MutatorListener* getMutatorListener() const { return mutatorListener; }
    int32_t getKeyFrames() const { return static_cast<int32_t>(keyFrames.size()); }
    // Null outside 0..count-1.
    std::shared_ptr<KeyFrame> getKeyFrame(int32_t index) const;
    int64_t getLength() const { return length; }
    int32_t getLoops() const { return loops; }
    bool isRunning() const { return running.load(); }

    void setMutatorListener(MutatorListener* listener) { mutatorListener = listener; }
    void start() { start(1); }
    // Ignored while running; 0 plays once, a negative count repeats without end.
    void start(int32_t loopCount);
    // Only while running; the property keeps its last value.
    void stop();
    // Both ignored while running; null is ignored.
    void addKeyFrame(std::shared_ptr<KeyFrame> keyFrame);
    void clearKeyFrames();

    // (t mod period) / period, or 0 for a period of 0 or less.
    static double fraction(int64_t t, int64_t period);
    static QPoint getLinearLocation(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double f);
    // Point of an ellipse turned by angle degrees about its centre, at the parameter 360 x f degrees.
    static QPoint getEllipseLocation(int32_t cx, int32_t cy, int32_t rx, int32_t ry, double angle, double f);
    // Point at the angle ((start + 270) mod 360) + f x (stop - start) degrees.
    static QPoint getEllipseLocation(int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t start,
                                     int32_t stop, double f);
    // The same for a centre and radii beyond 32 bits (a quarter ellipse between two far-apart points).
    static QPoint arcLocation(double cx, double cy, double rx, double ry, int32_t start, int32_t stop,
                              double f);

    // The mutator's kind and its element: "AngleMutator (fx [0,0,8,8])".
    std::string toString() const;

  protected:
    void processMutatorEvent(const MutatorEvent& event);
    // The kind's name for toString.
    virtual const char* getKindName() const { return "Mutator"; }

    // The element, or a failure when it is gone.
    std::shared_ptr<Animation> element() const;
    // The last key frame; a failure when there is none.
    const KeyFrame& lastKeyFrame() const;
    // The key frame K with o <= t < o + K.time (o the running offset over the frames not passed over), and
    // its offset; null when none is current.
    const KeyFrame* currentKeyFrame(int64_t t, int64_t& offset,
                                    bool (*passOver)(const KeyFrame&) = nullptr) const;
    // The key frame as the kind's own; a failure for a key frame of another kind.
    template <class Kind>
    static const Kind& as(const KeyFrame& keyFrame);

  private:
    friend class kavro::gfx::Animation;

    std::weak_ptr<Animation> animation;
    // Every element whose mutator list holds this mutator, once per entry there (an element leaving is
    // taken off by its destructor).
    std::vector<Animation*> listedBy;
    MutatorListener* mutatorListener;
    std::vector<std::shared_ptr<KeyFrame>> keyFrames;
    int64_t startTime = 0;
    std::atomic<bool> running{false};
    int64_t length = 0;
    int32_t loops = 0;
};

}  // namespace kavro::gfx::mutators

#include <stdexcept>

template <class Kind>
const Kind& kavro::gfx::mutators::Mutator::as(const KeyFrame& keyFrame) {
    const Kind* typed = dynamic_cast<const Kind*>(&keyFrame);
    if (!typed) throw std::invalid_argument("key frame of another kind");
    return *typed;
}
