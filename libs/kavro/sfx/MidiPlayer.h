// MidiPlayer: the step sequencer's engine. Holds a song as a fixed number of channels, each empty or holding
// one MidiTrack, with tempo, master volume and transposition; builds a fresh sequence at 4 ticks per quarter
// note for every play and hands it to the "Real Time Sequencer" whose output drives the General MIDI
// synthesizer. Saves and loads the song as XML and exports it as a Standard MIDI File.
//
// Repeats. The player does not restart the sequencer from its end-of-track callback: it hands the passes
// that follow the first to the sequencer with every start (setLoopCount), and the sequencer goes on into
// each at the very end of the last, in the synthesizer's own time, so the beat of a loop owes nothing to the
// event thread that tells the ends. The player counts the ends it is told (one per pass, when heard), so
// isPlaying turns false with the sound of the last pass.
//
// The player owns its tracks and both devices (closed by close or the destructor). Its operations run on
// the caller's thread, one at a time; meta runs on the sequencer's event thread. What starts or stops the
// sequencer, with the play count, is done under the player's play lock, so an end of an earlier sequence
// that is told only after a newer play is seen as old and not counted. Tracks are read only while a sequence
// is built.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kavro/sfx/MidiTrack.h"
#include "kavro/sfx/MidiUnavailable.h"
#include "kavro/sfx/platform/Sequence.h"
#include "kavro/sfx/platform/SequencerDevice.h"
#include "kavro/sfx/platform/Synthesizer.h"
#include "kavro/xml/Extensible.h"

namespace kavro::sfx {

class MidiPlayer final : public xml::Extensible, public platform::MetaEventListener {
  public:
    static constexpr int32_t TEMPO = 120;
    static constexpr int32_t MIN_TEMPO = 60;
    static constexpr int32_t MAX_TEMPO = 240;
    static constexpr int32_t VOLUME = 100;
    static constexpr int32_t MIN_VOLUME = 0;
    static constexpr int32_t MAX_VOLUME = 200;
    static constexpr int32_t TRANSPOSE = 24;
    static constexpr int32_t PROGRAM = 192;
    static constexpr int32_t CONTROL = 176;
    static constexpr int32_t NOTE_ON = 144;
    static constexpr int32_t NOTE_OFF = 128;
    static constexpr int32_t PITCH_BEND = 224;
    static constexpr int32_t BALANCE = 10;
    static constexpr int32_t DAMPER = 64;
    static constexpr int32_t REVERB = 91;
    static constexpr int32_t TREMOLO = 92;
    static constexpr int32_t CHORUS = 93;
    static constexpr int32_t CELESTE = 94;
    static constexpr int32_t PHASER = 95;
    static constexpr int32_t END_OF_TRACK = 47;
    static constexpr int32_t PERC_CHANNEL = 9;
    static constexpr int32_t PERC_TRANSPOSE = 35;
    static constexpr int32_t RESOLUTION = 4;

    // Opens the devices; throws MidiUnavailable with the failure's text, InvalidSoundbank for a
    // "soundbank.gm" that is no sound bank, or the platform's failure. The synthesizer is closed on every
    // failure.
    explicit MidiPlayer(int32_t channelCount);
    ~MidiPlayer() override;
    MidiPlayer(const MidiPlayer&) = delete;
    MidiPlayer& operator=(const MidiPlayer&) = delete;

    // The channel's track, or null (also outside the channels).
    MidiTrack* getMidiTrack(int32_t channel) const;
    void setInstrument(int32_t channel, int32_t program);
    int32_t getChannelCount() const { return static_cast<int32_t>(channels.size()); }

    int32_t getTempo() const { return tempo; }
    void setTempo(int32_t value);
    int32_t getVolume() const { return volume; }
    void setVolume(int32_t value);
    int32_t getTranspose() const { return transpose; }
    void setTranspose(int32_t value);
    // The largest length of the tracks that exist and are not muted; 0 if none.
    int32_t getLength() const;

    // Build and start; a failure of building (a data byte out of MIDI range) throws
    // platform::InvalidMidiData and leaves the sequence already set.
    void play(int32_t start = 0, int32_t length = 0, int32_t plays = 1);
    // Throws std::out_of_range for a channel outside the player's channels.
    void playChannel(int32_t channel, int32_t start = 0, int32_t length = 0, int32_t plays = 1);
    void playNote(int32_t channel, int32_t key, int32_t noteVolume = 64, int32_t noteBalance = 64,
                  int32_t trackVolume = 100, int32_t trackBalance = 64);
    void stop();
    void pause();
    void resume();
    bool isPaused() const { return paused; }
    bool isPlaying() const { return loops.load() > 0; }
    void close();
    std::shared_ptr<platform::SequencerDevice> getSequencer() const;

    void meta(const platform::MidiEvent& event) override;

    // Writes the song as a Standard MIDI File to the path (used unchanged); true when the whole file was
    // written.
    bool exportAsMid(const std::string& path);

    // The song sequences as they are played (null when there is nothing to play), for inspection.
    std::shared_ptr<platform::Sequence> getPlaySequence(int32_t start, int32_t length) const;
    std::shared_ptr<platform::Sequence> getPlayChannelSequence(int32_t channel, int32_t start,
                                                               int32_t length) const;
    int32_t getMultipliedVolume(int32_t noteVolume, int32_t trackVolume) const;
    static int32_t getMultipliedBalance(int32_t noteBalance, int32_t trackBalance);

    xml::XMLTree toXMLTree() override;
    void fromXMLNode(const xml::XMLNodePtr& node) override;
    std::string toString();

  private:
    void writeChannel(platform::Sequence& sequence, int32_t channel, const MidiTrack& track, int64_t start,
                      int64_t length) const;
    void setUpChannel(platform::SeqTrack& out, int32_t channel, const MidiTrack& track) const;
    int32_t transpositionOf(int32_t channel) const {
        return channel == PERC_CHANNEL ? PERC_TRANSPOSE : transpose;
    }
    void startSequence(std::shared_ptr<platform::Sequence> sequence, int32_t plays);
    std::shared_ptr<platform::SequencerDevice> openSequencer() const;

    mutable std::mutex deviceMutex;
    // Held while the sequencer is started, stopped or restarted together with the play count.
    std::mutex playMutex;
    std::shared_ptr<platform::Synthesizer> synthesizer;
    std::shared_ptr<platform::SequencerDevice> sequencer;
    std::vector<std::unique_ptr<MidiTrack>> channels;
    int32_t tempo = TEMPO;
    int32_t volume = VOLUME;
    int32_t transpose = TRANSPOSE;
    std::atomic<int32_t> loops{0};
    std::atomic<bool> paused{false};
};

}  // namespace kavro::sfx
