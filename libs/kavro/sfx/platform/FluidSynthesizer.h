// FluidSynthesizer: the platform's General MIDI synthesizer, built on FluidSynth, with the default bank read
// from the first of its candidate files that exists.
//
// The synthesizer owns its FluidSynth settings and synth (released by close or the destructor). receive and
// render may run on different threads (FluidSynth's thread-safe API); open, close and the bank operations
// run on the owning thread. Audio is produced by render: with audio output on, an output pump thread of the
// synthesizer renders blocks into a streaming line of the audio output (paced by the line) from open to
// close; without it (tests) the caller renders.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kavro/sfx/platform/SourceLine.h"
#include "kavro/sfx/platform/Synthesizer.h"

struct _fluid_hashtable_t;
struct _fluid_synth_t;

namespace kavro::sfx::platform {

class FluidSynthesizer final : public Synthesizer {
  public:
    static constexpr const char* NAME = "FluidSynth GM Synthesizer";
    static constexpr int32_t SAMPLE_RATE = 44100;

    // Frames per block of the output pump.
    static constexpr int32_t PUMP_FRAMES = 1024;

    // The candidate default banks, tried in order at open; audioOutput starts the output pump at open (a
    // machine without audio output leaves the synthesizer silent).
    explicit FluidSynthesizer(std::vector<std::string> defaultBanks, bool audioOutput = false);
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

    // Whether the output pump feeds the audio output.
    bool hasAudioOutput() const { return output != nullptr; }

  private:
    void openSynth();
    void startPump();
    void stopPump();

    std::vector<std::string> defaultBanks;
    bool audioOutput;
    std::unique_ptr<SourceLine> output;
    std::atomic<bool> pumping{false};
    std::thread pump;
    mutable std::mutex mutex;
    _fluid_hashtable_t* settings = nullptr;
    _fluid_synth_t* synth = nullptr;
    int defaultBank = -1;
};

}  // namespace kavro::sfx::platform
