// Line: what clip lines and streaming lines share: an OpenAL source, the master gain control in decibels,
// the started flag and the one listener of the line's stop events.
//
// The line belongs to its sound. Its stop events come from the AudioSystem's event thread. Control calls
// may come from any thread; OpenAL serialises them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "kavro/sfx/platform/LineListener.h"

namespace kavro::sfx::platform {

class AudioSystem;

class Line {
  public:
    // The gain control's range in decibels, both ends included.
    static constexpr float MIN_GAIN = -80.0f;
    static constexpr float MAX_GAIN = 6.0206f;

    virtual ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // The one listener of the stop events; null removes it.
    void setLineListener(LineListener* listener);
    LineListener* getLineListener() const { return listener.load(); }
    // Sets the master gain; throws GainRefused for a value outside MIN_GAIN..MAX_GAIN (minus infinity and
    // not-a-number included) and std::runtime_error on a closed line.
    void setGain(float decibels);
    float getGain() const { return gain; }
    virtual bool isActive() const = 0;
    bool isOpen() const { return source != 0; }
    // Counts the starts of lines that number their plays (clip lines); a stop event carries the count of
    // the play it ends, so a listener can tell the end of an earlier play from the end of the current one.
    uint64_t getPlay() const { return plays.load(); }

  protected:
    Line();
    // Called by the event thread: true once when the line has played to its end by itself.
    virtual bool pollEnded() { return false; }
    // A stop event that arrives while the line plays again belongs to an earlier play.
    virtual bool isStale() const { return false; }
    // Raises the stop event on the event thread when the line was started.
    void postStop();
    void createSource();
    void deleteSource();
    int sourceState() const;

    std::shared_ptr<AudioSystem> system;
    unsigned source = 0;
    std::atomic<bool> started{false};
    std::atomic<uint64_t> plays{0};

  private:
    friend class AudioSystem;
    std::atomic<LineListener*> listener{nullptr};
    float gain = 0.0f;
};

}  // namespace kavro::sfx::platform
