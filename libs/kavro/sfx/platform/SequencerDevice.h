// SequencerDevice: a MIDI sequencer that plays a Sequence into a synthesizer and reports meta events.
//
// Meta event listeners are called on the sequencer's own event thread, without any lock of the sequencer
// held, so a listener may stop, position and start the sequencer; no sound waits for them. Listeners are not
// owned; a listener removes itself before it goes away. The control operations may be called from any thread.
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
    // A meta event of the playing sequence as it is heard; type 47 once at the end of each pass.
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
    // Asked by a listener while it is told of an end of a pass: whether that end belongs to the sequence set
    // now, false once the sequence was replaced after it was reached (an end told late must not count
    // against a newer play). A listener asks under the lock that also guards its own calls to the sequencer.
    virtual bool isEndCurrent() const { return true; }
    // The passes to follow the one that plays now, each from the start of the sequence (negative: without
    // end), counted down at each end the render reaches from now on; a new sequence plays once. The sequencer
    // goes on into the next pass at the very end of the last one in its own time, scheduled ahead with the
    // sound, and tells its listeners of each pass's end once, when it is heard; a stop gives back the passes
    // whose start was not heard yet.
    virtual void setLoopCount(int32_t count) = 0;
    virtual int32_t getLoopCount() const = 0;
};

}  // namespace kavro::sfx::platform
