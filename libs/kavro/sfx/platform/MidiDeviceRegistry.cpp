/*
 * Builds the device list from the installed provider, or from the platform's own devices when none
 * is set, and picks the default synthesizer from that list.
 */
#include "kavro/sfx/platform/MidiDeviceRegistry.h"

#include <mutex>

#include "kavro/sfx/platform/FluidSynthesizer.h"
#include "kavro/sfx/platform/MidiSequencer.h"

namespace kavro::sfx::platform {

namespace {

std::mutex providerMutex;
MidiDeviceRegistry::Provider provider;

MidiDeviceRegistry::Devices platformDevices() {
    return {std::make_shared<FluidSynthesizer>(FluidSynthesizer::platformBanks(),
                                               FluidSynthesizer::Output::AUDIO),
            std::make_shared<MidiSequencer>()};
}

}  // namespace

MidiDeviceRegistry::Devices MidiDeviceRegistry::devices() {
    // The copy lets the provider run without the lock, so it may itself call setProvider.
    Provider current;
    {
        std::lock_guard lock(providerMutex);
        current = provider;
    }
    return current ? current() : platformDevices();
}

std::shared_ptr<Synthesizer> MidiDeviceRegistry::defaultSynthesizer() {
    for (auto& d : devices()) {
        // A null entry is skipped; the first device that says it is a synthesizer ends the search.
        if (d && d->isSynthesizer()) return std::dynamic_pointer_cast<Synthesizer>(d);
    }
    return nullptr;
}

void MidiDeviceRegistry::setProvider(Provider newProvider) {
    std::lock_guard lock(providerMutex);
    provider = std::move(newProvider);
}

}  // namespace kavro::sfx::platform
