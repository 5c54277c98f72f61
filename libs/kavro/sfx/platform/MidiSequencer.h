// MidiSequencer: the "Real Time Sequencer" device: plays a multi-track Sequence at its division in ticks per
// quarter note, honours tempo meta events, sends channel messages to the connected synthesizer and reports
// meta events, type 47 once at each end of the sequence, to its listeners.
//
// One event thread per open sequencer (started by open, joined by close). All control operations take the
// sequencer's lock and may be called from any thread, the event thread included: listeners run on the event
// thread without the lock held. At the end of the sequence the sequencer first stops at the end, then tells
// its listeners. stop silences the channels the sequence uses (all sound off) and leaves the controllers as
// they are. The clock (microseconds) is injectable for tests. REQUIRES: the last owner does not destroy the
// sequencer from inside one of its own listeners.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "kavro/sfx/platform/SequencerDevice.h"

namespace kavro::sfx::platform {

class MidiSequencer final : public SequencerDevice {
  public:
    static constexpr const char* NAME = "Real Time Sequencer";
    using Clock = std::function<int64_t()>;

    // The default clock is the steady clock.
    explicit MidiSequencer(Clock clock = {});
    ~MidiSequencer() override;
    MidiSequencer(const MidiSequencer&) = delete;
    MidiSequencer& operator=(const MidiSequencer&) = delete;

    std::string getName() const override { return NAME; }
    void open() override;
    void close() override;
    bool isOpen() const override;

    void setReceiver(std::shared_ptr<Synthesizer> receiver) override;
    void addMetaEventListener(MetaEventListener* listener) override;
    void removeMetaEventListener(MetaEventListener* listener) override;
    void setSequence(std::shared_ptr<const Sequence> sequence) override;
    void start() override;
    void stop() override;
    bool isRunning() const override;
    void setMicrosecondPosition(int64_t microseconds) override;
    int64_t getMicrosecondPosition() const override;
    // Length of the current sequence in microseconds.
    int64_t getMicrosecondLength() const;

  private:
    struct Timed {
        int64_t micros;
        MidiEvent event;
    };

    void run(uint64_t generation);
    int64_t now() const;
    int64_t positionLocked() const;
    void seekLocked(int64_t micros);
    void silenceLocked();

    Clock clock;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::thread worker;
    bool opened = false;
    uint64_t generations = 0;
    bool running = false;
    std::shared_ptr<Synthesizer> receiver;
    std::vector<MetaEventListener*> listeners;
    std::shared_ptr<const Sequence> sequence;
    std::vector<Timed> timeline;
    std::vector<int32_t> channelsUsed;
    int64_t endMicros = 0;
    size_t nextIndex = 0;
    int64_t pausedMicros = 0;
    int64_t anchorClock = 0;
    int64_t anchorMicros = 0;
};

}  // namespace kavro::sfx::platform
