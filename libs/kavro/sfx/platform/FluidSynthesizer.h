// FluidSynthesizer: the platform's General MIDI synthesizer, built on FluidSynth, with the default bank read
// from the first of its candidate files that exists.
//
// The synthesizer owns its FluidSynth settings and synth (released by close or the destructor). receive and
// render may run on different threads (FluidSynth's thread-safe API); open, close and the bank operations
// run on the owning thread. Audio is produced by render, which an output pump or a test calls.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "kavro/sfx/platform/Synthesizer.h"

struct _fluid_hashtable_t;
struct _fluid_synth_t;

namespace kavro::sfx::platform {

class FluidSynthesizer final : public Synthesizer {
  public:
    static constexpr const char* NAME = "FluidSynth GM Synthesizer";
    static constexpr int32_t SAMPLE_RATE = 44100;

    // The candidate default banks, tried in order at open.
    explicit FluidSynthesizer(std::vector<std::string> defaultBanks);
    ~FluidSynthesizer() override;
    FluidSynthesizer(const FluidSynthesizer&) = delete;
    FluidSynthesizer& operator=(const FluidSynthesizer&) = delete;

    // The banks of this platform: the synthesizer's configured default and the packaged General MIDI bank.
    static std::vector<std::string> platformBanks();

    std::string getName() const override { return NAME; }
    void open() override;
    void close() override;
    bool isOpen() const override;

    void receive(const MidiEvent& event) override;
    bool hasDefaultSoundbank() const override;
    void unloadDefaultInstruments() override;
    std::unique_ptr<Soundbank> getSoundbank(const std::string& path) override;
    bool isSoundbankSupported(const Soundbank& bank) const override;
    bool loadAllInstruments(const Soundbank& bank) override;

    // Renders interleaved stereo 16-bit frames; silence while closed.
    std::vector<int16_t> render(int32_t frames);
    // State of a channel, for inspection: program, controller value, pitch bend, active voices.
    int32_t getProgram(int32_t channel) const;
    int32_t getController(int32_t channel, int32_t controller) const;
    int32_t getPitchBend(int32_t channel) const;
    int32_t getActiveVoiceCount() const;

  private:
    std::vector<std::string> defaultBanks;
    mutable std::mutex mutex;
    _fluid_hashtable_t* settings = nullptr;
    _fluid_synth_t* synth = nullptr;
    int defaultBank = -1;
};

}  // namespace kavro::sfx::platform
