// Line: what clip lines and streaming lines share: an OpenAL source, the master gain control in decibels,
// the started flag with the number of the current play, and the one listener of the line's stop events.
//
// The line belongs to its sound. Its stop events come from the AudioSystem's event thread. Control calls
// may come from any thread; OpenAL serialises them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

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
    uint64_t getPlay() const { return playState.load() >> 1; }

  protected:
    Line();
    // Called by the event thread: the play that has just played to its end by itself, once per play.
    virtual std::optional<uint64_t> pollEnded() { return std::nullopt; }
    // Called by the event thread before pollEnded: the passes of the current play (set in `play`) that ended
    // since the last call with another pass after them, each once.
    virtual int64_t pollPassesEnded(uint64_t& play) {
        (void)play;
        return 0;
    }
    // A stop event that arrives while the line plays again belongs to an earlier play.
    virtual bool isStale() const { return false; }
    // Raises the stop event of the current play on the event thread when the line was started.
    void postStop();
    void createSource();
    void deleteSource();
    int sourceState() const;

    // Starts the next play and sets its started flag.
    void newPlay();
    // Sets the started flag of the current play.
    void markStarted() { playState.fetch_or(1); }
    bool isStarted() const { return (playState.load() & 1) != 0; }
    // The current play when it is started.
    std::optional<uint64_t> startedPlay() const;
    // Clears the started flag if it still belongs to the given play; true when this call cleared it, so
    // the end of a play is taken once, and never from a play started after it.
    bool takeStarted(uint64_t play);

    std::shared_ptr<AudioSystem> system;
    unsigned source = 0;

  private:
    friend class AudioSystem;
    std::atomic<LineListener*> listener{nullptr};
    // The play count and the started flag in one word (play << 1 | started): a start and the event
    // thread's take of an ended play cannot mix the flag of one play with the number of another.
    std::atomic<uint64_t> playState{0};
    float gain = 0.0f;
};

}  // namespace kavro::sfx::platform
