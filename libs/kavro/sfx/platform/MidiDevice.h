// MidiDevice: a device of the platform's MIDI system, found by name in MidiDeviceRegistry::devices.
//
// Devices are shared (std::shared_ptr); the opener closes what it opened. Threads: see each device.
#pragma once

#include <string>

namespace kavro::sfx::platform {

class MidiDevice {
  public:
    virtual ~MidiDevice() = default;
    virtual std::string getName() const = 0;
    virtual bool isSequencer() const { return false; }
    virtual bool isSynthesizer() const { return false; }
    virtual void open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
};

}  // namespace kavro::sfx::platform
