/*
 * Turns the tracks of a step-sequencer song into MIDI sequences and plays them on a sequencer
 * device that feeds a synthesizer. The play methods build a fresh sequence from the channel slots,
 * then load and start it; the device reports the end of each pass back through meta, which counts
 * down the passes left. deviceMutex guards the two device pointers and playMutex the starting,
 * stopping and counting; the code here never holds both at once. After close the device pointers
 * are null, so playing does nothing, while the tracks can still be edited, exported and saved.
 */
#include "kavro/sfx/MidiPlayer.h"

#include <algorithm>
#include <stdexcept>

#include "kavro/sfx/platform/MidiDeviceRegistry.h"
#include "kavro/sfx/platform/SmfWriter.h"
#include "kavro/util/Debugger.h"
#include "kavro/util/FileManager.h"
#include "kavro/xml/XMLAttribute.h"

namespace kavro::sfx {

using platform::MidiEvent;
using platform::SeqTrack;
using platform::Sequence;

namespace {

constexpr const char* SOUNDBANK_FILE = "soundbank.gm";
constexpr const char* SEQUENCER_NAME = "Real Time Sequencer";

// Closes the synthesizer unless the construction got through.
struct CloseOnFailure {
    // Refers to the player's own member. A constructor that throws never runs ~MidiPlayer, so this
    // guard is what closes the synthesizer on each failing path.
    std::shared_ptr<platform::Synthesizer>& synthesizer;
    bool done = false;
    ~CloseOnFailure() {
        if (!done && synthesizer) synthesizer->close();
    }
};

}  // namespace

MidiPlayer::MidiPlayer(int32_t channelCount) {
    synthesizer = platform::MidiDeviceRegistry::defaultSynthesizer();
    if (!synthesizer) throw MidiUnavailable("Unable to initialize synthesizer.");
    CloseOnFailure guard{synthesizer};
    synthesizer->open();

    // A soundbank file, when there is one, replaces the default instruments completely, and
    // failing to load it is an error with no return to the defaults. Without the file the
    // synthesizer must bring a soundbank of its own.
    if (util::FileManager::fileExists(SOUNDBANK_FILE)) {
        synthesizer->unloadDefaultInstruments();
        auto bank = synthesizer->getSoundbank(util::Debugger::getFullPath(SOUNDBANK_FILE));
        if (!bank || !synthesizer->isSoundbankSupported(*bank) || !synthesizer->loadAllInstruments(*bank))
            throw MidiUnavailable("Unable to initialize soundbank.");
    } else if (!synthesizer->hasDefaultSoundbank()) {
        throw MidiUnavailable("Unable to initialize soundbank.");
    }

    for (auto& device : platform::MidiDeviceRegistry::devices()) {
        if (device && device->isSequencer() && device->getName() == SEQUENCER_NAME) {
            // The name alone is not enough: a device that is not a SequencerDevice casts to null
            // and the search goes on.
            sequencer = std::dynamic_pointer_cast<platform::SequencerDevice>(device);
            if (sequencer) break;
        }
    }
    if (!sequencer) throw MidiUnavailable("Unable to initialize sequencer.");
    sequencer->setReceiver(synthesizer);
    sequencer->addMetaEventListener(this);
    try {
        sequencer->open();
    } catch (...) {
        // The listener is this unfinished player, so it is taken off before the exception leaves;
        // a device that lives on would otherwise keep a pointer to an object that was never
        // completed.
        sequencer->removeMetaEventListener(this);
        throw;
    }
    guard.done = true;
    // A negative count gives no channels. The slots start empty and are filled by setInstrument or
    // fromXMLNode.
    channels.resize(static_cast<size_t>(std::max(0, channelCount)));
}

MidiPlayer::~MidiPlayer() {
    close();
}

// The player keeps ownership. The pointer dies when setInstrument removes the track or fromXMLNode
// replaces it, so callers should not hold it across those calls.
MidiTrack* MidiPlayer::getMidiTrack(int32_t channel) const {
    if (channel < 0 || static_cast<size_t>(channel) >= channels.size()) return nullptr;
    return channels[static_cast<size_t>(channel)].get();
}

void MidiPlayer::setInstrument(int32_t channel, int32_t program) {
    if (channel < 0 || static_cast<size_t>(channel) >= channels.size()) return;
    auto& slot = channels[static_cast<size_t>(channel)];
    // A negative program empties the slot. An existing track is kept and only told its new
    // program, so pointers from getMidiTrack stay valid in that case.
    if (program < 0) {
        slot.reset();
    } else if (slot) {
        slot->setInstrument(program);
    } else {
        slot = std::make_unique<MidiTrack>(program);
    }
}

void MidiPlayer::setTempo(int32_t value) {
    tempo = std::clamp(value, MIN_TEMPO, MAX_TEMPO);
}
void MidiPlayer::setVolume(int32_t value) {
    volume = std::clamp(value, MIN_VOLUME, MAX_VOLUME);
}
void MidiPlayer::setTranspose(int32_t value) {
    transpose = std::max(0, value);
}

int32_t MidiPlayer::getLength() const {
    int32_t length = 0;
    for (const auto& t : channels) {
        if (t && !t->isMuted()) length = std::max(length, t->getLength());
    }
    return length;
}

// Scales the note's volume by the track's and the player's percentages and cuts the fraction: note
// 100, track 50 and player 50 give 100 * 0.5 * 0.5 = 25. A note or track volume out of range gives
// the middle value 64 instead.
int32_t MidiPlayer::getMultipliedVolume(int32_t noteVolume, int32_t trackVolume) const {
    if (noteVolume < 0 || noteVolume > 127 || trackVolume < 0 || trackVolume > 100) return 64;
    double v = noteVolume * (trackVolume / 100.0) * (volume / 100.0);
    return std::clamp(static_cast<int32_t>(v), 0, 127);
}

// A centred note (64) takes the track's balance as it is; any other counts three parts to the
// track's one. Note 100 on track 60 gives (300 + 60) / 4 = 90. As a weighted mean of two values in
// 0..127, the result needs no clamp.
int32_t MidiPlayer::getMultipliedBalance(int32_t noteBalance, int32_t trackBalance) {
    if (noteBalance < 0 || noteBalance > 127 || trackBalance < 0 || trackBalance > 127) return 64;
    return noteBalance == 64 ? trackBalance : (3 * noteBalance + trackBalance) / 4;
}

void MidiPlayer::setUpChannel(SeqTrack& out, int32_t c, const MidiTrack& track) const {
    if (tempo >= MIN_TEMPO && tempo <= MAX_TEMPO) {
        // A tempo event holds the microseconds per quarter note in three bytes, highest first:
        // tempo 120 gives 500000, written as 07 A1 20 in hex.
        int32_t micros = 60000000 / tempo;
        out.add(MidiEvent::meta(MidiEvent::TEMPO,
                                {static_cast<uint8_t>(micros >> 16), static_cast<uint8_t>(micros >> 8),
                                 static_cast<uint8_t>(micros)},
                                0));
    }
    out.add(MidiEvent::channel(PROGRAM, c, track.getInstrument(), 0, 0));
    out.add(MidiEvent::channel(CONTROL, c, DAMPER, track.getDamper(), 0));
    out.add(MidiEvent::channel(CONTROL, c, REVERB, track.getReverb(), 0));
    out.add(MidiEvent::channel(CONTROL, c, TREMOLO, track.getTremolo(), 0));
    out.add(MidiEvent::channel(CONTROL, c, CHORUS, track.getChorus(), 0));
    out.add(MidiEvent::channel(CONTROL, c, CELESTE, track.getCeleste(), 0));
    out.add(MidiEvent::channel(CONTROL, c, PHASER, track.getPhaser(), 0));
    // Pitch bend is a 14-bit number sent as two 7-bit halves, the low one first: 8192 goes out as
    // 0 and 64.
    out.add(MidiEvent::channel(PITCH_BEND, c, track.getPitchBend() % 128, track.getPitchBend() / 128, 0));
}

// Writes the notes that begin in the window from start up to, but not including, start + length,
// shifted so that the window begins at tick 0. A note that began before the window is left out
// even if it would still sound. The sums are made in 64 bits, so a large start or length cannot
// overflow them.
void MidiPlayer::writeChannel(Sequence& sequence, int32_t c, const MidiTrack& track, int64_t start,
                              int64_t length) const {
    SeqTrack& out = sequence.createTrack();
    setUpChannel(out, c, track);
    int64_t transposition = transpositionOf(c);
    for (int32_t i = 0; i < track.getNotes(); ++i) {
        auto note = track.getNote(i);
        if (!note || track.isHidden(note->getValue())) continue;
        int64_t offset = note->getOffset();
        if (offset < start || offset >= start + length) continue;
        int64_t tick = offset - start;
        int64_t key = note->getValue() + transposition;
        // Balance is a setting of the whole channel, not of a note, so it is sent again ahead of
        // each note at the same tick.
        out.add(MidiEvent::channel(CONTROL, c, BALANCE,
                                   getMultipliedBalance(note->getBalance(), track.getBalance()), tick));
        out.add(MidiEvent::channel(NOTE_ON, c, key, getMultipliedVolume(note->getVolume(), track.getVolume()),
                                   tick));
        // A note running past the window is cut at its end, so none is left sounding: with start
        // 16 and length 16, a note at offset 30 of length 4 starts at tick 14 and ends at 16, not
        // 18.
        out.add(
            MidiEvent::channel(NOTE_OFF, c, key, 0, std::min(offset + note->getLength() - start, length)));
    }
    // Repeats the program already set, to put an event on the window's last tick: the track then
    // reaches its full length even when its last note ends earlier.
    out.add(MidiEvent::channel(PROGRAM, c, track.getInstrument(), 0, length));
}

std::shared_ptr<Sequence> MidiPlayer::getPlaySequence(int32_t start, int32_t length) const {
    int64_t steps = length;
    // A length of 0 or less stands for the longest track that is not muted.
    if (steps <= 0) {
        for (const auto& t : channels) {
            if (t && !t->isMuted()) steps = std::max<int64_t>(steps, t->getLength());
        }
    }
    auto sequence = std::make_shared<Sequence>(RESOLUTION);
    bool written = false;
    for (size_t c = 0; c < channels.size(); ++c) {
        const auto& t = channels[c];
        if (!t || t->isMuted()) continue;
        writeChannel(*sequence, static_cast<int32_t>(c), *t, start, steps);
        written = true;
    }
    // Null means nothing to play, which startSequence and exportAsMid both accept.
    if (steps <= 0 || !written) return nullptr;
    return sequence;
}

// Unlike getPlaySequence, this ignores the muted flag, so a muted track can be heard on its own. A
// channel out of range throws, while an empty slot gives null.
std::shared_ptr<Sequence> MidiPlayer::getPlayChannelSequence(int32_t channel, int32_t start,
                                                             int32_t length) const {
    if (channel < 0 || static_cast<size_t>(channel) >= channels.size())
        throw std::out_of_range("Channel out of range: " + std::to_string(channel));
    const auto& t = channels[static_cast<size_t>(channel)];
    if (!t) return nullptr;
    int64_t steps = length <= 0 ? t->getLength() : length;
    auto sequence = std::make_shared<Sequence>(RESOLUTION);
    writeChannel(*sequence, channel, *t, start, steps);
    return sequence;
}

// Returns a shared copy, so the device object outlives a close on another thread. Callers fetch it
// before they lock playMutex, which keeps the two locks from nesting.
std::shared_ptr<platform::SequencerDevice> MidiPlayer::openSequencer() const {
    std::lock_guard lock(deviceMutex);
    return sequencer && sequencer->isOpen() ? sequencer : nullptr;
}

void MidiPlayer::startSequence(std::shared_ptr<Sequence> sequence, int32_t plays) {
    auto device = openSequencer();
    if (!sequence || !device) return;
    std::lock_guard lock(playMutex);
    loops = plays > 0 ? plays : 1;
    device->setSequence(std::move(sequence));
    // The device counts repeats after the first pass, while loops counts all passes: 3 plays set
    // loops to 3 and the loop count to 2.
    device->setLoopCount(loops - 1);
    device->start();
}

void MidiPlayer::play(int32_t start, int32_t length, int32_t plays) {
    startSequence(getPlaySequence(start, length), plays);
}

void MidiPlayer::playChannel(int32_t channel, int32_t start, int32_t length, int32_t plays) {
    startSequence(getPlayChannelSequence(channel, start, length), plays);
}

// Sounds one note for RESOLUTION ticks with the channel's instrument and effects, but with the
// volume and balance passed in, not the track's own. It replaces the sequence loaded on the
// device.
void MidiPlayer::playNote(int32_t channel, int32_t key, int32_t noteVolume, int32_t noteBalance,
                          int32_t trackVolume, int32_t trackBalance) {
    if (channel < 0 || static_cast<size_t>(channel) >= channels.size())
        throw std::out_of_range("Channel out of range: " + std::to_string(channel));
    const auto& t = channels[static_cast<size_t>(channel)];
    auto device = openSequencer();
    if (!device || !t) return;
    auto sequence = std::make_shared<Sequence>(RESOLUTION);
    SeqTrack& out = sequence->createTrack();
    setUpChannel(out, channel, *t);
    int64_t note = static_cast<int64_t>(key) + transpositionOf(channel);
    int32_t velocity = getMultipliedVolume(noteVolume, trackVolume);
    out.add(
        MidiEvent::channel(CONTROL, channel, BALANCE, getMultipliedBalance(noteBalance, trackBalance), 0));
    out.add(MidiEvent::channel(NOTE_ON, channel, note, velocity, 0));
    out.add(MidiEvent::channel(NOTE_OFF, channel, note, velocity, RESOLUTION));
    out.add(MidiEvent::channel(PROGRAM, channel, t->getInstrument(), 0, RESOLUTION));
    std::lock_guard lock(playMutex);
    loops = 1;
    device->setSequence(std::move(sequence));
    device->setLoopCount(0);
    device->start();
}

void MidiPlayer::stop() {
    if (auto device = openSequencer()) {
        std::lock_guard lock(playMutex);
        device->stop();
        // Back to the beginning, whereas pause leaves the position for resume to go on from.
        device->setMicrosecondPosition(0);
    }
}

void MidiPlayer::pause() {
    auto device = openSequencer();
    if (paused || !device) return;
    std::lock_guard lock(playMutex);
    paused = true;
    device->stop();
}

void MidiPlayer::resume() {
    auto device = openSequencer();
    if (!paused || !device) return;
    std::lock_guard lock(playMutex);
    paused = false;
    device->start();
}

// Stops first, while openSequencer can still find the device. The pointers are then moved out
// under the lock, so a second close, such as the destructor's, finds nothing to do. The devices
// are closed outside the lock because meta needs deviceMutex too, and a close that waited for a
// running meta call would otherwise never return.
void MidiPlayer::close() {
    stop();
    std::shared_ptr<platform::SequencerDevice> oldSequencer;
    std::shared_ptr<platform::Synthesizer> oldSynthesizer;
    {
        std::lock_guard lock(deviceMutex);
        oldSequencer = std::move(sequencer);
        oldSynthesizer = std::move(synthesizer);
    }
    if (oldSequencer) {
        oldSequencer->removeMetaEventListener(this);
        oldSequencer->close();
    }
    if (oldSynthesizer) oldSynthesizer->close();
}

std::shared_ptr<platform::SequencerDevice> MidiPlayer::getSequencer() const {
    std::lock_guard lock(deviceMutex);
    return sequencer;
}

void MidiPlayer::meta(const MidiEvent& event) {
    if (event.metaType() != END_OF_TRACK) return;
    auto device = openSequencer();
    if (!device) return;
    std::lock_guard lock(playMutex);
    // An end told after a newer play belongs to what was playing before. The sequencer has gone on into the
    // next pass by itself.
    if (!device->isEndCurrent()) return;
    // Three plays count 3, 2, 1, 0 as their passes end.
    if (loops > 0) --loops;
}

// Writes the whole song as it would be played, without muted tracks or hidden notes, in the first
// file type the writer offers for it. Nothing to write, no type and a standard exception all come
// back as false.
bool MidiPlayer::exportAsMid(const std::string& path) {
    try {
        auto sequence = getPlaySequence(0, 0);
        if (!sequence) return false;
        auto types = platform::SmfWriter::fileTypes(*sequence);
        if (types.empty()) return false;
        return platform::SmfWriter::write(*sequence, types.front(), path) > 0;
    } catch (const std::exception&) {
        return false;
    }
}

xml::XMLTree MidiPlayer::toXMLTree() {
    std::string text = "<player";
    text += xml::XMLAttribute::toString(std::string("tempo"), tempo);
    text += xml::XMLAttribute::toString(std::string("volume"), volume);
    text += xml::XMLAttribute::toString(std::string("transpose"), transpose);
    text += "/>";
    xml::XMLTree tree(text);
    for (const auto& t : channels) {
        if (t) {
            auto trackTree = t->toXMLTree();
            tree.getRoot()->addChild(std::make_shared<xml::XMLNode>(*trackTree.getRoot()));
        } else {
            // An empty slot gets a placeholder, since fromXMLNode assigns children to channels by
            // position.
            tree.getRoot()->addChild(std::make_shared<xml::XMLNode>(std::optional<std::string>("null")));
        }
    }
    return tree;
}

// A null node changes nothing, while a missing attribute goes back to its default. Child number i
// fills channel i, and an element other than a track empties it. Children beyond the last channel
// are ignored, and channels beyond the last child keep their tracks.
void MidiPlayer::fromXMLNode(const xml::XMLNodePtr& node) {
    if (!node) return;
    auto present = [&](const char* name) { return node->getAttributeValue(name) != nullptr; };
    setTempo(present("tempo") ? node->getIntAttribute("tempo") : TEMPO);
    setVolume(present("volume") ? node->getIntAttribute("volume") : VOLUME);
    setTranspose(present("transpose") ? node->getIntAttribute("transpose") : TRANSPOSE);
    size_t i = 0;
    for (const auto& child : node->getChildren()) {
        if (i >= channels.size()) break;
        if (child->equals(std::string_view("track"))) {
            channels[i] = std::make_unique<MidiTrack>(child);
        } else {
            channels[i].reset();
        }
        ++i;
    }
}

std::string MidiPlayer::toString() {
    return toXMLTree().toString();
}

}  // namespace kavro::sfx
