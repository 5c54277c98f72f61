/*
 * Holds one channel's notes and playing settings, with the names for instruments and drums, and
 * lets a step grid edit, copy, undo, save and load them. Notes sit in one list as shared pointers,
 * and edits and lookups mostly scan that list by key and by overlap of half-open step ranges. New
 * notes go through addNote, which refuses overlaps on a key, while loading and undo fill the list
 * directly. Hidden keys are locked against key-based edits, and keys out of range count as hidden.
 * For undo, addUndoEntry must be called before a change, since undo puts back the last snapshot
 * taken.
 */
#include "kavro/sfx/MidiTrack.h"

#include <algorithm>
#include <limits>

#include "kavro/util/CodeUnits.h"
#include "kavro/xml/XMLAttribute.h"

namespace kavro::sfx {

using xml::XMLAttribute;

namespace {

// Offsets and lengths come unchecked from song files: sums are taken in 64 bits.
bool overlaps(int64_t a, int64_t n, int64_t b, int64_t m) {
    // Both ranges are half-open, so notes that merely touch do not overlap: 0 with length 4
    // against 4 with length 4 fails both tests, as 0 + 4 is not above 4. A range of length 0 still
    // counts when it lies inside the other, such as 5 with length 0 in 4 with length 4, but two
    // empty ranges at the same step do not.
    return (a >= b && a < b + m) || (a <= b && a + n > b);
}

// Widens the note's 32-bit offset and length on the way in, so the sums above cannot overflow.
bool overlaps(const MidiNote& note, int64_t b, int64_t m) {
    return overlaps(note.getOffset(), note.getLength(), b, m);
}

// Asked before a shifted offset is narrowed back to 32 bits; without it an overflowing sum would
// wrap to an unrelated step.
bool fitsInt32(int64_t v) {
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

}  // namespace

// Sixteen families over 128 programs make eight programs each, so program / 8 is the index here:
// program 24, "Acoustic Guitar (Nylon)", gives 3, "Guitar".
const std::array<const char*, 16> MidiTrack::FAMILIES = {
    "Piano",         "Chromatic Perc.", "Organ",      "Guitar",       "Bass",       "Strings",
    "Ensemble",      "Brass",           "Reed",       "Pipe",         "Synth Lead", "Synth Pad",
    "Synth Effects", "Ethnic",          "Percussive", "Sound Effects"};

// The index is the General MIDI program number counted from 0, the same number that instrument
// holds, so the order must not change.
const std::array<const char*, 128> MidiTrack::NAMES = {"Acoustic Grand Piano",
                                                       "Bright Acoustic Piano",
                                                       "Electric Grand Piano",
                                                       "Honky-Tonk Piano",
                                                       "Electric Piano 1",
                                                       "Electric Piano 2",
                                                       "Harpsichord",
                                                       "Clavi",
                                                       "Celesta",
                                                       "Glockenspiel",
                                                       "Music Box",
                                                       "Vibraphone",
                                                       "Marimba",
                                                       "Xylophone",
                                                       "Tubular Bells",
                                                       "Dulcimer",
                                                       "Drawbar Organ",
                                                       "Percussive Organ",
                                                       "Rock Organ",
                                                       "Church Organ",
                                                       "Reed Organ",
                                                       "Accordion",
                                                       "Harmonica",
                                                       "Tango Accordion",
                                                       "Acoustic Guitar (Nylon)",
                                                       "Acoustic Guitar (Steel)",
                                                       "Electric Guitar (Jazz)",
                                                       "Electric Guitar (Clean)",
                                                       "Electric Guitar (Muted)",
                                                       "Overdriven Guitar",
                                                       "Distortion Guitar",
                                                       "Guitar Harmonics",
                                                       "Acoustic Bass",
                                                       "Electric Bass (Finger)",
                                                       "Electric Bass (Pick)",
                                                       "Fretless Bass",
                                                       "Slap Bass 1",
                                                       "Slap Bass 2",
                                                       "Synth Bass 1",
                                                       "Synth Bass 2",
                                                       "Violin",
                                                       "Viola",
                                                       "Cello",
                                                       "Contrabass",
                                                       "Tremolo Strings",
                                                       "Pizzicato Strings",
                                                       "Orchestral Harp",
                                                       "Timpani",
                                                       "String Ensemble 1",
                                                       "String Ensemble 2",
                                                       "Synth. Strings 1",
                                                       "Synth. Strings 2",
                                                       "Choir Aahs",
                                                       "Voice Oohs",
                                                       "Synth Voice",
                                                       "Orchestra Hit",
                                                       "Trumpet",
                                                       "Trombone",
                                                       "Tuba",
                                                       "Muted Trumpet",
                                                       "French Horn",
                                                       "Brass Section",
                                                       "Synth. Brass 1",
                                                       "Synth. Brass 2",
                                                       "Soprano Sax",
                                                       "Alto Sax",
                                                       "Tenor Sax",
                                                       "Baritone Sax",
                                                       "Oboe",
                                                       "English Horn",
                                                       "Bassoon",
                                                       "Clarinet",
                                                       "Piccolo",
                                                       "Flute",
                                                       "Recorder",
                                                       "Pan Flute",
                                                       "Blown Bottle",
                                                       "Shakuhachi",
                                                       "Whistle",
                                                       "Ocarina",
                                                       "Lead 1 (Square)",
                                                       "Lead 2 (Sawtooth)",
                                                       "Lead 3 (Calliope)",
                                                       "Lead 4 (Chiff)",
                                                       "Lead 5 (Charang)",
                                                       "Lead 6 (Voice)",
                                                       "Lead 7 (Fifths)",
                                                       "Lead 8 (Bass + Lead)",
                                                       "Pad 1 (New Age)",
                                                       "Pad 2 (Warm)",
                                                       "Pad 3 (Polysynth)",
                                                       "Pad 4 (Choir)",
                                                       "Pad 5 (Bowed)",
                                                       "Pad 6 (Metallic)",
                                                       "Pad 7 (Halo)",
                                                       "Pad 8 (Sweep)",
                                                       "FX 1 (Rain)",
                                                       "FX 2 (Soundtrack)",
                                                       "FX 3 (Crystal)",
                                                       "FX 4 (Atmosphere)",
                                                       "FX 5 (Brightness)",
                                                       "FX 6 (Goblins)",
                                                       "FX 7 (Echoes)",
                                                       "FX 8 (Sci-fi)",
                                                       "Sitar",
                                                       "Banjo",
                                                       "Shamisen",
                                                       "Koto",
                                                       "Kalimba",
                                                       "Bag Pipe",
                                                       "Fiddle",
                                                       "Shanai",
                                                       "Tinkle Bell",
                                                       "Agogo",
                                                       "Steel Drums",
                                                       "Woodblock",
                                                       "Taiko Drum",
                                                       "Melodic Tom",
                                                       "Synth Drum",
                                                       "Reverse Cymbal",
                                                       "Guitar Fret Noise",
                                                       "Breath Noise",
                                                       "Seashore",
                                                       "Bird Tweet",
                                                       "Telephone Ring",
                                                       "Helicopter",
                                                       "Applause",
                                                       "Gunshot"};

// Four sets over the 48 entries of PERCUSSIONS make twelve each: entries 0 to 11 run from the bass
// drums to "Open Hi-Hat", and 12 to 23 from "Low-Mid Tom" to "Vibraslap".
const std::array<const char*, 4> MidiTrack::PERC_SETS = {
    "Drums, Snares, Hi-hats & Low Toms", "Lo-Mid-High Toms, Cymbals & Bells",
    "Bongos, Congas, Timbales & Shit", "Whistles, Blocks & Triangles"};

// Entry i names the General MIDI drum key i + 35, which is the player's PERC_TRANSPOSE: entry 0 is
// key 35, the acoustic bass drum, and entry 46 is key 81, the open triangle. The last entry names
// no General MIDI drum; it brings the table to 48, four full sets of twelve.
const std::array<const char*, 48> MidiTrack::PERCUSSIONS = {"Acoustic Bass Drum",
                                                            "Bass Drum 1",
                                                            "Side Stick",
                                                            "Acoustic Snare",
                                                            "Hand Clap",
                                                            "Electric Snare",
                                                            "Low Floor Tom",
                                                            "Closed Hi-Hat",
                                                            "High Floor Tom",
                                                            "Pedal Hi-Hat",
                                                            "Low Tom",
                                                            "Open Hi-Hat",
                                                            "Low-Mid Tom",
                                                            "Hi-Mid Tom",
                                                            "Crash Cymbal 1",
                                                            "High Tom",
                                                            "Ride Cymbal 1",
                                                            "Chinese Cymbal",
                                                            "Ride Bell",
                                                            "Tambourine",
                                                            "Splash Cymbal",
                                                            "Cowbell",
                                                            "Crash Cymbal 2",
                                                            "Vibraslap",
                                                            "Ride Cymbal 2",
                                                            "Hi Bongo",
                                                            "Low Bongo",
                                                            "Mute Hi Conga",
                                                            "Open Hi Conga",
                                                            "Low Conga",
                                                            "High Timbale",
                                                            "Low Timbale",
                                                            "High Agogo",
                                                            "Low Agogo",
                                                            "Cabasa",
                                                            "Maracas",
                                                            "Short Whistle",
                                                            "Long Whistle",
                                                            "Short Guiro",
                                                            "Long Guiro",
                                                            "Claves",
                                                            "Hi Wood Block",
                                                            "Low Wood Block",
                                                            "Mute Cuica",
                                                            "Open Cuica",
                                                            "Mute Triangle",
                                                            "Open Triangle",
                                                            "Filler Dongle"};

// A program out of range is ignored by setInstrument, so the track then keeps the instrument's
// initial value.
MidiTrack::MidiTrack(int32_t program) {
    setInstrument(program);
}

// Makes a deep copy: the notes are held by shared pointers, and sharing them would let an edit in
// one track change the other. The undo entries are not taken along, so a snapshot in the undo
// buffer does not carry further snapshots inside it. The copy starts undampened whatever the
// source was.
MidiTrack::MidiTrack(const MidiTrack& other) : Extensible(other) {
    takeSettings(other);
    notes.reserve(other.notes.size());
    for (const auto& n : other.notes) notes.push_back(std::make_shared<MidiNote>(*n));
    dampened = false;
}

// Starting point for loading only. The zeros do not last, because fromXMLNode assigns each of
// these nine fields whether or not it is given a node.
MidiTrack::MidiTrack(Zero)
    : length(0),
      volume(0),
      balance(0),
      reverb(0),
      tremolo(0),
      chorus(0),
      celeste(0),
      phaser(0),
      pitchBend(0) {}

// Delegates first so that the fields hold defined values before fromXMLNode reads or changes them.
MidiTrack::MidiTrack(const xml::XMLNodePtr& node) : MidiTrack(Zero{}) {
    fromXMLNode(node);
}

// Shared by the copy constructor and undo, so a new setting that should survive both belongs here.
// The notes and dampened are left to the caller. hidden and visibleKeys must be copied together,
// because one is the count of the other.
void MidiTrack::takeSettings(const MidiTrack& other) {
    instrument = other.instrument;
    muted = other.muted;
    length = other.length;
    volume = other.volume;
    balance = other.balance;
    reverb = other.reverb;
    tremolo = other.tremolo;
    chorus = other.chorus;
    celeste = other.celeste;
    phaser = other.phaser;
    pitchBend = other.pitchBend;
    hidden = other.hidden;
    naturals = other.naturals;
    visibleKeys = other.visibleKeys;
}

// A program out of range leaves the current instrument in place, unlike the setters below, which
// clamp.
void MidiTrack::setInstrument(int32_t program) {
    if (program >= 0 && program < INSTRUMENTS) instrument = program;
}

// A negative length selects the default LENGTH, while 0 is kept as a real length. Notes beyond the
// new length stay in the list.
void MidiTrack::setLength(int32_t steps) {
    length = steps < 0 ? LENGTH : steps;
}
void MidiTrack::setVolume(int32_t value) {
    volume = std::clamp(value, MIN_VOLUME, MAX_VOLUME);
}
void MidiTrack::setBalance(int32_t value) {
    balance = std::clamp(value, MIN_BALANCE, MAX_BALANCE);
}
// The effect depths are held to 0 to 127, the range of a MIDI data byte, so 200 becomes 127 and -1
// becomes 0.
void MidiTrack::setReverb(int32_t value) {
    reverb = std::clamp(value, 0, 127);
}
void MidiTrack::setTremolo(int32_t value) {
    tremolo = std::clamp(value, 0, 127);
}
void MidiTrack::setChorus(int32_t value) {
    chorus = std::clamp(value, 0, 127);
}
void MidiTrack::setCeleste(int32_t value) {
    celeste = std::clamp(value, 0, 127);
}
void MidiTrack::setPhaser(int32_t value) {
    phaser = std::clamp(value, 0, 127);
}
void MidiTrack::setPitchBend(int32_t value) {
    pitchBend = std::clamp(value, MIN_PITCH_BEND, MAX_PITCH_BEND);
}

// The range test comes first and guards the array index. Since a key out of range reports as
// hidden, the methods that ask isHidden need no range check of their own.
bool MidiTrack::isHidden(int32_t key) const {
    return key < 0 || key >= NUMBER_OF_KEYS || hidden[static_cast<size_t>(key)];
}

// Keeps visibleKeys equal to the number of keys not hidden, by counting only when a flag really
// flips; hiding a key twice lowers it once. Notes already on a key stay in the list when it is
// hidden.
void MidiTrack::setHidden(int32_t key, bool flag) {
    if (key < 0 || key >= NUMBER_OF_KEYS) return;
    auto& h = hidden[static_cast<size_t>(key)];
    // With naturals on, a black key cannot be shown: a request to show it is turned into one to
    // hide it.
    if (naturals && isBlackKey(key)) flag = true;
    if (flag && !h) {
        h = true;
        --visibleKeys;
    } else if (!flag && h) {
        h = false;
        ++visibleKeys;
    }
}

// The key's place within the repeating pattern decides. Outside the key range both this and
// isWhiteKey are false, so one is not simply the negation of the other.
bool MidiTrack::isBlackKey(int32_t key) {
    return key >= 0 && key < NUMBER_OF_KEYS && BLACK_KEYS[static_cast<size_t>(key % KEYS_PER_PATTERN)];
}

bool MidiTrack::isWhiteKey(int32_t key) {
    return key >= 0 && key < NUMBER_OF_KEYS && WHITE_KEYS[static_cast<size_t>(key % KEYS_PER_PATTERN)];
}

// Takes the offset in 64 bits so that containsTimeshiftedNotes can pass a shifted offset that
// would not fit 32 bits. Hidden keys are searched as well.
bool MidiTrack::overlapsNoteOfKey(int32_t key, int64_t offset, int64_t steps) const {
    for (const auto& n : notes) {
        if (n->getValue() == key && overlaps(offset, steps, n->getOffset(), n->getLength())) return true;
    }
    return false;
}

// Inserts the note itself, not a copy, so the caller's pointer can later be given to removeNote.
// Changing that note's key, offset or length afterwards bypasses the checks made here. Returns
// false, with the list unchanged, for null, an overlap on the same key, a negative offset or a
// hidden key.
bool MidiTrack::addNote(const MidiNotePtr& note) {
    if (!note) return false;
    // The place defaults to the end and becomes the first note of the same key that starts later,
    // which keeps each key's notes in order of offset when they were so before. With notes of one
    // key at 0 and 8, both of length 4, a new one at 4 of length 4 goes in just before the note at
    // 8. Notes of other keys are passed over and have no order relative to it.
    size_t place = notes.size();
    bool placed = false;
    for (size_t i = 0; i < notes.size(); ++i) {
        const auto& n = *notes[i];
        if (n.getValue() != note->getValue()) continue;
        // The scan must go on after the place is found, because a later entry of the same key may
        // still overlap and refuse the note.
        if (overlaps(note->getOffset(), note->getLength(), n.getOffset(), n.getLength())) return false;
        if (!placed && n.getOffset() > note->getOffset()) {
            place = i;
            placed = true;
        }
    }
    if (note->getOffset() < 0 || isHidden(note->getValue())) return false;
    notes.insert(notes.begin() + static_cast<ptrdiff_t>(place), note);
    return true;
}

bool MidiTrack::removeNote(const MidiNotePtr& note) {
    if (!note || isHidden(note->getValue())) return false;
    // Compares pointers, not contents: a copy with the same key and offset is not found. Such a
    // copy comes from getTimeshiftedNotes, for example, or is held from before an undo.
    auto it = std::find(notes.begin(), notes.end(), note);
    if (it == notes.end()) return false;
    notes.erase(it);
    return true;
}

// Removes whole notes even if they are only partly inside the range: with offset 4 and steps 4, a
// note at 2 of length 3 goes too, as it reaches past step 4.
void MidiTrack::removeNotes(int32_t key, int32_t offset, int32_t steps) {
    if (offset < 0 || steps <= 0 || isHidden(key)) return;
    for (size_t i = 0; i < notes.size();) {
        auto n = notes[i];
        // After a removal the next note moves into slot i, so i must stay put; advancing would
        // skip that note.
        if (n->getValue() == key && overlaps(*n, offset, steps) && removeNote(n)) continue;
        ++i;
    }
}

// The index counts through the list as it stands, across keys, so it shifts whenever a note before
// it is added or removed.
MidiNotePtr MidiTrack::getNote(int32_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= notes.size()) return nullptr;
    return notes[static_cast<size_t>(index)];
}

// Finds the note sounding at a step, its end excluded: a note at 4 of length 4 answers for steps 4
// to 7 but not 8. A note of length 0 is never found.
MidiNotePtr MidiTrack::getNote(int32_t key, int32_t step) const {
    if (isHidden(key)) return nullptr;
    for (const auto& n : notes) {
        if (n->getValue() == key && n->getOffset() <= step &&
            static_cast<int64_t>(step) < static_cast<int64_t>(n->getOffset()) + n->getLength())
            return n;
    }
    return nullptr;
}

// Returns the track's own notes, not copies, so they can be passed to removeNote and changes to
// them show in the track. No match and refused arguments both give nullopt, never an empty list.
std::optional<MidiTrack::NoteList> MidiTrack::getNotes(int32_t key, int32_t offset, int32_t steps) const {
    if (isHidden(key) || offset < 0 || steps <= 0) return std::nullopt;
    NoteList found;
    for (const auto& n : notes) {
        if (n->getValue() == key && overlaps(*n, offset, steps)) found.push_back(n);
    }
    if (found.empty()) return std::nullopt;
    return found;
}

// Clears notes on hidden keys too, unlike the two overloads below, and sets the length to 0 rather
// than to the default. The other settings and the undo entries stay.
void MidiTrack::removeAll() {
    notes.clear();
    length = 0;
}

// Leaves the length as it is, even when no note remains.
void MidiTrack::removeAll(int32_t key) {
    if (isHidden(key)) return;
    std::erase_if(notes, [key](const MidiNotePtr& n) { return n->getValue() == key; });
}

void MidiTrack::removeAll(int32_t offset, int32_t steps) {
    if (offset < 0 || steps <= 0) return;
    for (size_t i = 0; i < notes.size();) {
        auto n = notes[i];
        // removeNote refuses notes on hidden keys; the loop then falls through to the increment,
        // which keeps those notes and lets it end.
        if (overlaps(*n, offset, steps) && removeNote(n)) continue;
        ++i;
    }
}

// Copies a range for pasting, with offsets counted from its start. A note that begins before the
// range gets a negative offset: one at 2 of length 4, taken from offset 4, becomes -2. The copies
// are independent of the track, so later edits do not reach them.
std::optional<MidiTrack::NoteList> MidiTrack::getTimeshiftedNotes(int32_t offset, int32_t steps) const {
    NoteList copies;
    for (const auto& n : notes) {
        if (isHidden(n->getValue()) || !overlaps(*n, offset, steps)) continue;
        int64_t shifted = static_cast<int64_t>(n->getOffset()) - offset;
        // A negative offset argument can push the difference above the 32-bit limit; such a note
        // is left out.
        if (!fitsInt32(shifted)) continue;
        copies.push_back(std::make_shared<MidiNote>(n->getValue(), static_cast<int32_t>(shifted),
                                                    n->getLength(), n->getVolume(), n->getBalance()));
    }
    if (copies.empty()) return std::nullopt;
    return copies;
}

// Pastes a list from getTimeshiftedNotes at shift: a copied offset of -2 with shift 16 lands at
// 14. Notes that addNote refuses are dropped silently while the rest go in, so a paste can be
// partial; containsTimeshiftedNotes tells beforehand whether any would overlap.
void MidiTrack::addTimeshiftedNotes(const std::optional<NoteList>& list, int32_t shift) {
    if (!list) return;
    for (const auto& n : *list) {
        if (!n) continue;
        int64_t shifted = static_cast<int64_t>(n->getOffset()) + shift;
        if (!fitsInt32(shifted)) continue;
        // Each paste adds fresh copies, so the same list can be pasted again at another place
        // without moving the notes already added.
        auto copy = std::make_shared<MidiNote>(*n);
        copy->setOffset(static_cast<int32_t>(shifted));
        addNote(copy);
    }
}

bool MidiTrack::containsNote(int32_t key) const {
    if (isHidden(key)) return false;
    return std::any_of(notes.begin(), notes.end(),
                       [key](const MidiNotePtr& n) { return n->getValue() == key; });
}

// Tests for room, not identity: true when some note of the same key overlaps the given one, which
// need not be in the track itself.
bool MidiTrack::containsNote(const MidiNotePtr& note) const {
    return note && overlapsNoteOfKey(note->getValue(), note->getOffset(), note->getLength());
}

// Compares the shifted list with the notes now in the track, not its members with each other. It
// does not look for hidden keys or negative offsets, so false does not promise that
// addTimeshiftedNotes will place each note.
bool MidiTrack::containsTimeshiftedNotes(const std::optional<NoteList>& list, int32_t shift) const {
    if (!list) return false;
    for (const auto& n : *list) {
        if (n &&
            overlapsNoteOfKey(n->getValue(), static_cast<int64_t>(n->getOffset()) + shift, n->getLength()))
            return true;
    }
    return false;
}

// Stores a deep copy of the track as it is now, through the copy constructor. The index moves with
// the buffer and names its last entry.
void MidiTrack::addUndoEntry() {
    undoBuffer.emplace_back(*this);
    ++undoIndex;
}

// -1 means no entry; it has to be reset with the buffer, since the next addUndoEntry counts up
// from it.
void MidiTrack::clearUndoEntries() {
    undoBuffer.clear();
    undoIndex = -1;
}

bool MidiTrack::canUndo() const {
    return undoIndex >= 0 && static_cast<size_t>(undoIndex) < undoBuffer.size();
}

// Puts back the last snapshot and uses it up; there is no redo. The notes become new objects, so
// pointers taken before the undo no longer match anything in removeNote. dampened keeps its
// present value, as takeSettings does not cover it.
void MidiTrack::undo() {
    if (!canUndo()) return;
    // Copied out first because pop_back destroys the entry while its notes and settings are still
    // needed.
    MidiTrack snapshot(undoBuffer.back());
    undoBuffer.pop_back();
    notes.clear();
    for (const auto& n : snapshot.notes) notes.push_back(std::make_shared<MidiNote>(*n));
    takeSettings(snapshot);
    --undoIndex;
}

// Writes the settings as attributes of one element and the notes as its children, in list order.
// visibleKeys is not written, since fromXMLNode counts it again from the hidden flags.
xml::XMLTree MidiTrack::toXMLTree() {
    std::string hiddenText;
    hiddenText.reserve(NUMBER_OF_KEYS);
    // One character per key, key 0 first, '1' for hidden; fromXMLNode accepts the string only at
    // exactly this length.
    for (bool h : hidden) hiddenText += h ? '1' : '0';
    std::string text = "<track";
    text += XMLAttribute::toString(std::string("instrument"), instrument);
    text += XMLAttribute::toString(std::string("muted"), muted);
    text += XMLAttribute::toString(std::string("length"), length);
    text += XMLAttribute::toString(std::string("volume"), volume);
    text += XMLAttribute::toString(std::string("dampened"), dampened);
    text += XMLAttribute::toString(std::string("balance"), balance);
    text += XMLAttribute::toString(std::string("reverb"), reverb);
    text += XMLAttribute::toString(std::string("tremolo"), tremolo);
    text += XMLAttribute::toString(std::string("chorus"), chorus);
    text += XMLAttribute::toString(std::string("celeste"), celeste);
    text += XMLAttribute::toString(std::string("phaser"), phaser);
    text += XMLAttribute::toString(std::string("pitchbend"), pitchBend);
    text += XMLAttribute::toString(std::string("naturals"), naturals);
    text += XMLAttribute::toString(std::string("hidden"), std::optional<std::string>(hiddenText));
    text += "/>";
    xml::XMLTree tree(text);
    for (const auto& n : notes) {
        auto noteTree = n->toXMLTree();
        // The node is copied because noteTree lasts only for this pass of the loop. A note whose
        // tree has no root is left out.
        if (noteTree.getRoot()) tree.getRoot()->addChild(std::make_shared<xml::XMLNode>(*noteTree.getRoot()));
    }
    return tree;
}

// Replaces the settings with those of the node, or with the defaults when it is null; in that case
// the notes are not touched.
void MidiTrack::fromXMLNode(const xml::XMLNodePtr& node) {
    // Flags and count are reset together, as the code below only ever sets flags and counts down
    // from all keys visible.
    hidden.fill(false);
    visibleKeys = NUMBER_OF_KEYS;
    if (!node) {
        instrument = 0;
        muted = false;
        volume = VOLUME;
        length = LENGTH;
        dampened = false;
        balance = BALANCE;
        reverb = REVERB;
        tremolo = TREMOLO;
        chorus = CHORUS;
        celeste = CELESTE;
        phaser = PHASER;
        pitchBend = PITCH_BEND;
        naturals = false;
        return;
    }
    // Absence is tested separately so that the defaults serve only attributes that are missing.
    // Values that are present go through the setters and are held to their limits: a reverb of 200
    // in a file becomes 127, and a length of -5 becomes LENGTH.
    auto present = [&](const char* name) { return node->getAttributeValue(name) != nullptr; };
    auto intOr = [&](const char* name, int32_t absent) {
        return present(name) ? node->getIntAttribute(name) : absent;
    };
    // Without the attribute, or with a program out of range, the current instrument stays.
    if (present("instrument")) setInstrument(node->getIntAttribute("instrument"));
    muted = node->getBooleanAttribute("muted");
    setLength(intOr("length", LENGTH));
    setVolume(intOr("volume", VOLUME));
    dampened = node->getBooleanAttribute("dampened");
    setBalance(intOr("balance", BALANCE));
    setReverb(intOr("reverb", REVERB));
    setTremolo(intOr("tremolo", TREMOLO));
    setChorus(intOr("chorus", CHORUS));
    setCeleste(intOr("celeste", CELESTE));
    setPhaser(intOr("phaser", PHASER));
    setPitchBend(intOr("pitchbend", PITCH_BEND));
    naturals = node->getBooleanAttribute("naturals");
    if (const std::string* text = node->getAttributeValue("hidden")) {
        std::u16string units = util::CodeUnits::toUtf16(*text);
        // The length is compared in UTF-16 units rather than bytes. A string of any other length
        // is ignored as a whole, which leaves all keys visible.
        if (units.size() == static_cast<size_t>(NUMBER_OF_KEYS)) {
            for (size_t k = 0; k < units.size(); ++k) {
                if (units[k] == u'1') {
                    hidden[k] = true;
                    // Writes the flag directly instead of through setHidden, so the count has to
                    // be lowered by hand, once for each '1'.
                    --visibleKeys;
                }
            }
        }
    }
    // The notes bypass addNote, which would refuse those on keys just marked hidden. They are
    // appended in file order, with no check for overlaps or negative offsets, so a loaded track
    // holds just what the file says.
    for (const auto& child : node->getChildren()) notes.push_back(std::make_shared<MidiNote>(child));
}

std::string MidiTrack::toString() {
    return toXMLTree().toString();
}

}  // namespace kavro::sfx
