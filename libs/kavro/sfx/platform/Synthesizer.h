// Synthesizer: a General MIDI synthesizer with a sound bank, taking channel messages on its receiver.
//
// receive may be called from a sequencer's event thread while another thread renders; the other operations
// run on the thread that owns the device.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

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
};

}  // namespace kavro::sfx::platform
