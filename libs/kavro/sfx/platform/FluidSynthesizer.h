// FluidSynthesizer: the platform's General MIDI synthesizer, built on FluidSynth, with the default bank read
// from the first of its candidate files that exists.
//
// Audio is produced by render, in FluidSynth's blocks of 64 frames. With audio output an OutputPump renders
// from open to close into the audio output through a deep queue, so a song plays on without a gap while the
// machine is busy; a new start or a stop drops what is queued (dropQueuedSound), so it is heard at the
// device's next mix, as a clip started at the same moment. The pump keeps the clock of what is heard. A
// synthesizer that renders (to the audio output, or for a caller who renders) is the clock of the sequencers
// connected to it: before each block it pulls the messages due by the block's middle, so every message
// takes effect on the block nearest its time (within half a block, 0.73 ms), whatever the pump's writes.
// FluidSynth starts no sound between the starts of its blocks.
//
// Threads and locks. The synthesizer owns its FluidSynth settings and synth (released by close or the
// destructor) and its pump. One renderer at a time holds the render lock for a whole render (the pump
// thread, or a caller who renders); it also guards the connected sources, so connect and disconnect wait
// for a render under way, and a render never waits for anything but the locks below it. The state lock
// guards FluidSynth and the block being handed out: receive and the inspection calls take only that one. A
// sequencer's listeners run on its event thread, which no render waits for, so they may use the synthesizer
// like any other thread (connect, disconnect and render from a listener wait for a render under way, never
// the other way round). Lock order: render lock, state lock, a source's lock, the pump's locks. The clocks
// and the drops take no lock of the synthesizer (the heard clock and the frame heard at a drop take the
// pump's). open, close and the bank operations run on the owning thread.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kavro/sfx/platform/OutputPump.h"
#include "kavro/sfx/platform/Synthesizer.h"

struct _fluid_hashtable_t;
struct _fluid_synth_t;

namespace kavro::sfx::platform {

class FluidSynthesizer final : public Synthesizer {
  public:
    static constexpr const char* NAME = "FluidSynth GM Synthesizer";
    static constexpr int32_t SAMPLE_RATE = 44100;
    // FluidSynth's block: a message takes effect at the start of one.
    static constexpr int32_t BLOCK_FRAMES = 64;

    // Where the sound goes. NONE: the caller may render, and messages take effect at the next block after
    // they are received. AUDIO: the output pump plays it (a machine without audio output leaves the
    // synthesizer silent, as NONE). CALLER: the caller renders, and so drives connected sequencers (tests).
    enum class Output { NONE, AUDIO, CALLER };

    // The candidate default banks, tried in order at open; the output starts at open.
    explicit FluidSynthesizer(std::vector<std::string> defaultBanks, Output output = Output::NONE);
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
    // Takes connected sources only while it renders of its own (an output pump or a caller who renders).
    bool connect(MessageSource* source) override;
    void disconnect(MessageSource* source) override;
    int64_t getMicrosecondClock() const override;
    int64_t getMicrosecondHeard() const override;
    uint64_t dropQueuedSound() override;
    std::optional<int64_t> getMicrosecondHeardAtDrop(uint64_t drop) const override;
    // How far the clock runs ahead of what is heard: the sound rendered and not yet played.
    int64_t getMicrosecondLatency() const;

    // Renders interleaved stereo 16-bit frames; silence while closed. With audio output the pump is meant to
    // be the only renderer: sound rendered by a caller as well never reaches the output or its heard clock.
    std::vector<int16_t> render(int32_t frames);
    // State of a channel, for inspection: program, controller value, pitch bend, active voices.
    int32_t getProgram(int32_t channel) const;
    int32_t getController(int32_t channel, int32_t controller) const;
    int32_t getPitchBend(int32_t channel) const;
    int32_t getActiveVoiceCount() const;

    // Whether the output pump feeds the audio output.
    bool hasAudioOutput() const { return pump.load() != nullptr; }
    // Frames the output pump has handed to the audio output.
    int64_t getFramesWritten() const;

  private:
    void openSynth();
    void startPump();
    void stopPump();
    // Renders into out under the render lock; gives the frame of the sound (on the clock) rendered first.
    int64_t renderInto(int16_t* out, int32_t frames);
    // Pulls what falls due by the middle of the next block, applies it and renders the block.
    void renderBlock();
    void applyLocked(const MidiEvent& event);

    std::vector<std::string> defaultBanks;
    Output destination;
    std::atomic<std::shared_ptr<OutputPump>> pump;
    std::mutex renderMutex;
    mutable std::mutex mutex;
    _fluid_hashtable_t* settings = nullptr;
    _fluid_synth_t* synth = nullptr;
    int defaultBank = -1;
    std::vector<MessageSource*> sources;
    std::vector<TimedMessage> due;
    // The last block rendered, and how much of it has been handed out.
    std::array<int16_t, 2 * BLOCK_FRAMES> block{};
    int32_t blockUsed = BLOCK_FRAMES;
    // The start of the next block whose messages have not been pulled: the sources' clock.
    std::atomic<int64_t> pulledFrames{0};
};

}  // namespace kavro::sfx::platform
