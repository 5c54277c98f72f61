// Synthesizer: a General MIDI synthesizer with a sound bank, taking channel messages on its receiver.
//
// A synthesizer that renders on a sample clock of its own can take the timing of a sequencer's messages over
// (connect): it pulls the messages due before each block it renders, so every message takes effect at its
// own place in the sound, and its clock is the sequencer's clock. receive and the clocks may be called
// from any thread while another thread renders; connect and disconnect from any thread but the one
// that renders (a sequencer's listeners included); the other operations run on the thread that owns the
// device.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kavro/sfx/platform/MidiDevice.h"
#include "kavro/sfx/platform/MidiEvent.h"

namespace kavro::sfx::platform {

// A file that is not a sound bank the synthesizer can read.
class InvalidSoundbank : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A sound bank read from a file, not yet loaded.
struct Soundbank {
    std::string path;
};

// A channel message and the time, on the clock of the synthesizer that pulls it, at which it is due.
struct TimedMessage {
    int64_t micros = 0;
    MidiEvent event;
};

// What a synthesizer that times messages by its own clock pulls them from (a sequencer). pull runs on the
// thread that renders, with the synthesizer's locks held, so it may call back only the clocks,
// dropQueuedSound and getMicrosecondHeardAtDrop, which take none. A source tells its own listeners on a
// thread of its own, and the renderer never waits for them: they may use the synthesizer as any other
// thread may (connect, disconnect and render then wait only for a render under way).
class MessageSource {
  public:
    virtual ~MessageSource() = default;
    // Appends the messages due before untilMicros, in order.
    virtual void pull(int64_t untilMicros, std::vector<TimedMessage>& out) = 0;
};

class Synthesizer : public MidiDevice {
  public:
    bool isSynthesizer() const override { return true; }
    // Sends one channel message to the synthesizer.
    virtual void receive(const MidiEvent& event) = 0;
    // Whether the synthesizer has a default bank loaded.
    virtual bool hasDefaultSoundbank() const = 0;
    virtual void unloadDefaultInstruments() = 0;
    // Reads a bank from the file; throws InvalidSoundbank when it is none.
    virtual std::unique_ptr<Soundbank> getSoundbank(const std::string& path) = 0;
    virtual bool isSoundbankSupported(const Soundbank& bank) const = 0;
    virtual bool loadAllInstruments(const Soundbank& bank) = 0;

    // Takes over the timing of the source's messages; false when this synthesizer has no clock of its own
    // (the source then sends each message through receive when it falls due). The source stays connected
    // until disconnect, which returns once no pull of it is under way.
    virtual bool connect(MessageSource* source) {
        (void)source;
        return false;
    }
    virtual void disconnect(MessageSource* source) { (void)source; }
    // The clock of a connected source: microseconds of sound whose messages are pulled, the block being
    // rendered included (the time at which a message given to the source now takes effect).
    virtual int64_t getMicrosecondClock() const { return 0; }
    // The time on that clock of the sound heard now: behind the clock by the sound rendered and queued for
    // the output, the clock itself when nothing is queued.
    virtual int64_t getMicrosecondHeard() const { return getMicrosecondClock(); }
    // Drops the sound rendered but not yet heard, so that what comes next (a new start, the silence of a
    // stop) is heard at once. Only marks the drop, which the renderer makes; callable under any lock. Gives
    // the drop's number for getMicrosecondHeardAtDrop, or 0 when nothing was queued (nothing to wait for).
    virtual uint64_t dropQueuedSound() { return 0; }
    // Once the renderer has carried the drop out: the time on the heard-clock up to which the sound queued
    // before it was heard, where it was cut off (a renderer kept from running carries it out late, and the
    // queued sound plays on until then); none while the drop waits. A source that the synthesizer pulls
    // asks in time from its pulls (a later drop may replace the answer after the render that follows).
    virtual std::optional<int64_t> getMicrosecondHeardAtDrop(uint64_t drop) const {
        (void)drop;
        return std::nullopt;
    }
};

}  // namespace kavro::sfx::platform
