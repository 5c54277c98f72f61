// MidiSequencer: the "Real Time Sequencer" device: plays a multi-track Sequence at its division in ticks per
// quarter note, honours tempo meta events, sends channel messages to the connected synthesizer, plays the
// sequence again as many times as its loop count says, and reports meta events, type 47 once at each end of
// a pass, to its listeners.
//
// Timing. A synthesizer with a sample clock of its own (Synthesizer::connect) pulls the messages as it
// renders and is the sequencer's clock, so each message takes effect where it falls in the sound (to the
// synthesizer's nearest block); any other receiver gets each message from the sequencer's event thread when
// it falls due on the sequencer's clock (the steady clock, or one injected for tests). Messages leave in one
// order either way, and the all-sound-off of a stop comes after every message handed out before it.
// Loops. A pass with passes left to follow (setLoopCount) goes on into the next at the very end of the
// sequence, in the clock's own time: the next pass is scheduled as the end is rendered, ahead of the sound,
// and no listener's thread has a say in it. A start, and a stop, drop the sound the synthesizer has queued,
// so they are heard at once. Meta events, the ends of passes among them, are told when they are heard, in
// order; the end of the last pass also stops the sequencer then, so until it is heard the sequencer runs and
// a stop still silences what is left.
// Positions are the ones heard: while the synthesizer plays the end of a pass that the render has left
// behind, the position is that pass's. A stop keeps the position heard when the synthesizer cut the queued
// sound off, and what was rendered past it plays after the next start, so nothing heard is heard twice. (A
// machine may keep the synthesizer from carrying the drop out at once: the queued sound plays on until it
// does, and so does the position, up to the end of the pass heard at the stop; a start before that goes on
// from the position heard at the start.) A stop also wins over every pass whose start was not heard yet:
// their passes are given back to the loop count, and their news is not told.
//
// The end and stop state, under the lock (E: the end of the pass rendered now, on the clock; h: the heard
// clock; a pass "ahead" has been rendered to its end, and its end is not yet heard):
//
//   state                               running  passesAhead   endQueued  position heard
//   stopped (cut: its drop waits)       false    empty         false      pausedMicros (cut: as heard then)
//   playing a pass                      true     any           false      the oldest pass ahead with h < its
//                                                                         end, else the pass rendered now
//   the last pass rendered to E         true     any           true       as playing; the end's news waits
//                                                                         in toTell until h >= E
//   the last end heard (told)           false    empty         false      endMicros
//
//   event                     what changes
//   the render passes E       with passes left: the pass goes to passesAhead, its end's news (clock E) to
//                             toTell, the next pass is anchored at E; else endQueued and the last news
//   h passes a news's clock   the news is told; the last end stops at endMicros; passes heard leave
//   stop                      the position heard (in its pass); passes ahead go back to the loop count;
//                             news not yet heard is dropped; the drop, and the cut once it is carried out
//   start                     runs from pausedMicros on the clock now; the drop of what was queued
//   setMicrosecondPosition    re-anchors; the last end no longer waits (its news is dropped)
//   setSequence               every news still waiting is old news, told at once; loop count 0
//
// Threads. One event thread per open sequencer (started by open, joined by close) tells the listeners, and
// sends the messages of a receiver that does not pull. All control operations take the sequencer's lock and
// may be called from any thread, the event thread included: listeners run on the event thread without the
// lock held, and no render waits for them. stop silences the channels the sequence uses (all sound off) and
// leaves the controllers as they are. REQUIRES: the last owner does not destroy the sequencer from inside one
// of its own listeners.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "kavro/sfx/platform/SequencerDevice.h"

namespace kavro::sfx::platform {

class MidiSequencer final : public SequencerDevice, public MessageSource {
  public:
    static constexpr const char* NAME = "Real Time Sequencer";
    using Clock = std::function<int64_t()>;

    // The clock (microseconds) of a receiver that does not pull; the default is the steady clock.
    explicit MidiSequencer(Clock clock = {});
    ~MidiSequencer() override;
    MidiSequencer(const MidiSequencer&) = delete;
    MidiSequencer& operator=(const MidiSequencer&) = delete;

    std::string getName() const override { return NAME; }
    void open() override;
    void close() override;
    bool isOpen() const override;

    // Connects to the synthesizer; one that pulls becomes the clock (a running sequence goes on in place).
    void setReceiver(std::shared_ptr<Synthesizer> receiver) override;
    void addMetaEventListener(MetaEventListener* listener) override;
    void removeMetaEventListener(MetaEventListener* listener) override;
    void setSequence(std::shared_ptr<const Sequence> sequence) override;
    void start() override;
    void stop() override;
    bool isRunning() const override;
    void setMicrosecondPosition(int64_t microseconds) override;
    int64_t getMicrosecondPosition() const override;
    bool isEndCurrent() const override;
    void setLoopCount(int32_t count) override;
    int32_t getLoopCount() const override;
    // Length of the current sequence in microseconds.
    int64_t getMicrosecondLength() const;

    void pull(int64_t untilMicros, std::vector<TimedMessage>& out) override;

  private:
    struct Timed {
        int64_t micros;
        MidiEvent event;
    };
    // A meta event on its way to the listeners: the sequence it belongs to, the time on the clock at which
    // it is heard, and whether it is the end of the last pass.
    struct Told {
        MidiEvent event;
        uint64_t epoch;
        int64_t clock;
        bool last;
    };
    // A pass rendered to its end, by where it began: the clock time and the position.
    struct Pass {
        int64_t clock;
        int64_t micros;
    };

    void run(uint64_t generation);
    int64_t now() const;
    // The position rendered up to (of the pass rendered now).
    int64_t positionLocked() const;
    // The position heard now, and at a given time of the heard clock.
    int64_t heardLocked() const;
    int64_t heardAtLocked(int64_t heardClock) const;
    // The time on the clock of what is heard now.
    int64_t heardClockLocked() const;
    // The clock time at which a pass that began at the anchor ends.
    int64_t endOf(const Pass& pass) const { return pass.clock + (endMicros - pass.micros); }
    // The index of the first event at or after the position.
    size_t firstAtLocked(int64_t micros) const;
    void seekLocked(int64_t micros);
    // Silences the channels used and drops the sound queued; gives the drop's number (0: none to wait for).
    uint64_t silenceLocked();
    // The time on the heard clock at which the stop's drop cut the queued sound off, once it did.
    std::optional<int64_t> heardAtCutLocked() const;
    // The position of a stopped sequencer: while the drop of its stop waits, the position heard now.
    int64_t stoppedAtLocked() const;
    // Keeps the position of the stop for good once its drop was carried out, or at once (the position heard
    // now) when asked to.
    void keepStopLocked(bool atOnce);
    // Moves what falls due before the clock time out of the timeline: channel messages to the outbox, meta
    // events and the ends of passes to the listeners' queue; goes on into the next pass at the end while
    // passes are left. True when news was queued.
    bool collectLocked(int64_t until);
    // The end of the last pass is heard: stops there.
    void endLocked();
    // Forgets the passes ahead whose end is heard by the heard clock time.
    void forgetHeardPassesLocked(int64_t heardClock);
    // Hands the outbox to a receiver that does not pull, in order, outside the lock.
    void deliverOutbox(std::unique_lock<std::mutex>& lock);

    Clock clock;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::thread worker;
    bool opened = false;
    uint64_t generations = 0;
    // Counts the sequences set (and closes): the news of an end belongs to the sequence of its epoch.
    uint64_t epoch = 0;
    bool running = false;
    std::shared_ptr<Synthesizer> receiver;
    bool pulled = false;
    std::vector<MetaEventListener*> listeners;
    std::shared_ptr<const Sequence> sequence;
    std::vector<Timed> timeline;
    std::vector<int32_t> channelsUsed;
    int64_t endMicros = 0;
    size_t nextIndex = 0;
    int64_t pausedMicros = 0;
    // The pass rendered now began (or went on) at this clock time from this position.
    int64_t anchorClock = 0;
    int64_t anchorMicros = 0;
    // Passes still to follow the pass rendered now; negative: without end.
    int32_t loopCount = 0;
    // The passes rendered to their end whose end is not heard yet, oldest first.
    std::deque<Pass> passesAhead;
    // The last pass is rendered to its end, whose news waits in toTell.
    bool endQueued = false;
    // A stop whose drop the synthesizer has not yet been seen to carry out: its number, and the positions
    // heard at the stop and rendered by then (of the pass heard), between which the position heard lies.
    struct Cut {
        uint64_t drop;
        int64_t heard;
        int64_t rendered;
    };
    std::optional<Cut> cut;
    std::deque<TimedMessage> outbox;
    // In the order of their clock times.
    std::deque<Told> toTell;
};

}  // namespace kavro::sfx::platform
