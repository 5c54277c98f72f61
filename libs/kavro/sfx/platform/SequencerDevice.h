// SequencerDevice: a MIDI sequencer that plays a Sequence into a synthesizer and reports meta events.
//
// Meta event listeners are called on the sequencer's own event thread, without any lock of the sequencer
// held, so a listener may position and start the sequencer again. Listeners are not owned; a listener
// removes itself before it goes away. The control operations may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "kavro/sfx/platform/MidiDevice.h"
#include "kavro/sfx/platform/Sequence.h"
#include "kavro/sfx/platform/Synthesizer.h"

namespace kavro::sfx::platform {

class MetaEventListener {
  public:
    virtual ~MetaEventListener() = default;
    // A meta event of the playing sequence; type 47 once each time the end of the sequence is reached.
    virtual void meta(const MidiEvent& event) = 0;
};

class SequencerDevice : public MidiDevice {
  public:
    bool isSequencer() const override { return true; }
    // The synthesizer that receives the channel messages (not owned beyond the shared pointer).
    virtual void setReceiver(std::shared_ptr<Synthesizer> receiver) = 0;
    virtual void addMetaEventListener(MetaEventListener* listener) = 0;
    virtual void removeMetaEventListener(MetaEventListener* listener) = 0;
    // Replaces the sequence and rewinds to its start; a running sequencer goes on from there.
    virtual void setSequence(std::shared_ptr<const Sequence> sequence) = 0;
    // Plays on from the current position.
    virtual void start() = 0;
    // Stops in place and silences the channels the sequence uses.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    virtual void setMicrosecondPosition(int64_t microseconds) = 0;
    virtual int64_t getMicrosecondPosition() const = 0;
    // Asked by a listener while it is told of an end of the sequence: whether that end is still the latest
    // news, false once the sequence was replaced, started, stopped or positioned after it was reached (an
    // end told late must not restart or count against what came after it). A listener asks under the lock
    // that also guards its own calls to the sequencer.
    virtual bool isEndCurrent() const { return true; }
    // Whether a listener will restart the sequence at its next end (a loop), until set again. Such an end
    // is told as soon as it is rendered, so that the restart follows it without a gap; any other end is told
    // when it is heard, and until then the sequencer runs, so a stop still silences what is left.
    virtual void expectRestartAtEnd(bool expected) { (void)expected; }
};

}  // namespace kavro::sfx::platform
