// MidiSequencer: the "Real Time Sequencer" device: plays a multi-track Sequence at its division in ticks per
// quarter note, honours tempo meta events, sends channel messages to the connected synthesizer and reports
// meta events, type 47 once at each end of the sequence, to its listeners.
//
// Timing. A synthesizer with a sample clock of its own (Synthesizer::connect) pulls the messages as it
// renders and is the sequencer's clock, so each message takes effect where it falls in the sound (to the
// synthesizer's nearest block); any other receiver gets each message from the sequencer's event thread when
// it falls due on the sequencer's clock (the steady clock, or one injected for tests). Messages leave in one
// order either way, and the all-sound-off of a stop comes after every message handed out before it. A start
// right after a natural end (a restart from a listener) goes on from the very time of the end, so loops keep
// the beat; any other start, and a stop, drop the sound the synthesizer has queued, so they are heard at
// once. Positions are the ones heard: a stop keeps the position heard when the synthesizer cut the queued
// sound off, and what was rendered past it plays after the next start, so nothing heard is heard twice. (A
// machine may keep the synthesizer from carrying the drop out at once: the queued sound plays on until it
// does, and so does the position; a start before that goes on from the position heard at the start.) The
// end of the sequence is told when it is heard, or as soon as it is rendered when a listener is to restart
// it (expectRestartAtEnd) or the receiver queues nothing; until an end is told the sequencer runs, and a
// stop just after an end told at once still silences what is left to be heard.
//
// Threads. One event thread per open sequencer (started by open, joined by close) tells the listeners, and
// sends the messages of a receiver that does not pull. All control operations take the sequencer's lock and
// may be called from any thread, the event thread included: listeners run on the event thread without the
// lock held. At the end of the sequence the sequencer first stops at the end, then tells its listeners. stop
// silences the channels the sequence uses (all sound off) and leaves the controllers as they are. REQUIRES:
// the last owner does not destroy the sequencer from inside one of its own listeners.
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
    void expectRestartAtEnd(bool expected) override;
    // Length of the current sequence in microseconds.
    int64_t getMicrosecondLength() const;

    bool pull(int64_t untilMicros, std::vector<TimedMessage>& out) override;
    void settle(std::chrono::microseconds limit) override;

  private:
    struct Timed {
        int64_t micros;
        MidiEvent event;
    };
    // A meta event on its way to the listeners, with the state it belongs to.
    struct Told {
        MidiEvent event;
        uint64_t epoch;
    };

    void run(uint64_t generation);
    int64_t now() const;
    // The position rendered up to, and the position heard (behind it by the sound the receiver has queued).
    int64_t positionLocked() const;
    int64_t heardLocked() const;
    // The time on the clock of what is heard now.
    int64_t heardClockLocked() const;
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
    // events to the listeners' queue. At the end of the sequence it stops there when the end is news at once
    // (a restart is expected, or nothing is queued); true then.
    bool collectLocked(int64_t until);
    // Stops at the end and queues the news for the listeners; told at once (as rendered) or as heard.
    void endLocked(bool atOnce);
    // Hands the outbox to a receiver that does not pull, in order, outside the lock.
    void deliverOutbox(std::unique_lock<std::mutex>& lock);

    Clock clock;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable quiet;
    std::thread worker;
    bool opened = false;
    uint64_t generations = 0;
    // Counts every change of what is playing (sequence, start, stop, position, end).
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
    int64_t anchorClock = 0;
    int64_t anchorMicros = 0;
    // A stop whose drop the synthesizer has not yet been seen to carry out: its number, and the positions
    // heard at the stop and rendered by then, between which the position heard lies.
    struct Cut {
        uint64_t drop;
        int64_t heard;
        int64_t rendered;
    };
    std::optional<Cut> cut;
    // The clock time of the last natural end told at once, until something else happens.
    std::optional<int64_t> lastEnd;
    bool restartExpected = false;
    std::deque<TimedMessage> outbox;
    std::deque<Told> toTell;
    bool telling = false;
};

}  // namespace kavro::sfx::platform
