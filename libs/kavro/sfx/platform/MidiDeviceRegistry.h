// MidiDeviceRegistry: the platform's list of MIDI devices: the FluidSynth synthesizer and the "Real Time
// Sequencer", new devices on every call, in that order.
//
// The provider can be replaced (tests use devices of their own); replacing it is meant for start-up or for
// tests and is guarded by a lock, so any thread may ask for devices.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "kavro/sfx/platform/MidiDevice.h"
#include "kavro/sfx/platform/Synthesizer.h"

namespace kavro::sfx::platform {

class MidiDeviceRegistry {
  public:
    using Devices = std::vector<std::shared_ptr<MidiDevice>>;
    using Provider = std::function<Devices()>;

    static Devices devices();
    // The first synthesizer among the devices, or null.
    static std::shared_ptr<Synthesizer> defaultSynthesizer();
    // An empty provider restores the platform's devices.
    static void setProvider(Provider provider);

    MidiDeviceRegistry() = delete;
};

}  // namespace kavro::sfx::platform
