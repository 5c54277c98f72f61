// MidiTrack: one channel's step pattern of 72 keys in steps of a sixteenth note, with its instrument, effect
// settings, key visibility and undo stack, plus the General MIDI name tables a user interface shows.
//
// The track owns its notes (shared pointers: notes returned by the lookups are the track's own) and its undo
// snapshots. Plain data without a lock: one thread at a time; a MidiPlayer reads it while it builds a
// sequence.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kavro/sfx/MidiNote.h"
#include "kavro/xml/Extensible.h"

namespace kavro::sfx {

class MidiTrack : public xml::Extensible {
  public:
    using NoteList = std::vector<MidiNotePtr>;

    static constexpr int32_t NUMBER_OF_KEYS = 72;
    static constexpr int32_t KEY_PATTERNS = 6;
    static constexpr int32_t KEYS_PER_PATTERN = 12;
    static constexpr std::array<bool, 12> BLACK_KEYS = {false, true,  false, true,  false, false,
                                                        true,  false, true,  false, true,  false};
    static constexpr std::array<bool, 12> WHITE_KEYS = {true,  false, true,  false, true,  true,
                                                        false, true,  false, true,  false, true};
    static constexpr int32_t INSTRUMENTS = 128;
    static constexpr int32_t LENGTH = 64;
    static constexpr int32_t MIN_VOLUME = 0;
    static constexpr int32_t MAX_VOLUME = 100;
    static constexpr int32_t VOLUME = 100;
    static constexpr int32_t MIN_BALANCE = 0;
    static constexpr int32_t MAX_BALANCE = 127;
    static constexpr int32_t BALANCE = 64;
    static constexpr int32_t REVERB = 64;
    static constexpr int32_t TREMOLO = 64;
    static constexpr int32_t CHORUS = 64;
    static constexpr int32_t CELESTE = 64;
    static constexpr int32_t PHASER = 64;
    static constexpr int32_t MIN_PITCH_BEND = 0;
    static constexpr int32_t MAX_PITCH_BEND = 16383;
    static constexpr int32_t PITCH_BEND = 8192;
    static constexpr int32_t DAMPER_ON = 127;
    static constexpr int32_t DAMPER_OFF = 0;

    static const std::array<const char*, 16> FAMILIES;
    static const std::array<const char*, 128> NAMES;
    static const std::array<const char*, 4> PERC_SETS;
    static const std::array<const char*, 48> PERCUSSIONS;

    explicit MidiTrack(int32_t instrument = 0);
    // Deep copy of the notes and every setting but the damper (which starts off); empty undo stack.
    MidiTrack(const MidiTrack& other);
    MidiTrack& operator=(const MidiTrack& other) = delete;
    // A track with every field 0 or false, then fromXMLNode.
    explicit MidiTrack(const xml::XMLNodePtr& node);

    int32_t getInstrument() const { return instrument; }
    bool isMuted() const { return muted; }
    int32_t getVolume() const { return volume; }
    int32_t getLength() const { return length; }
    bool isDampened() const { return dampened; }
    int32_t getDamper() const { return dampened ? DAMPER_ON : DAMPER_OFF; }
    int32_t getBalance() const { return balance; }
    int32_t getReverb() const { return reverb; }
    int32_t getTremolo() const { return tremolo; }
    int32_t getChorus() const { return chorus; }
    int32_t getCeleste() const { return celeste; }
    int32_t getPhaser() const { return phaser; }
    int32_t getPitchBend() const { return pitchBend; }
    int32_t getVisibleKeys() const { return visibleKeys; }
    bool isWhitesOnly() const { return naturals; }
    std::string getName() const { return NAMES[static_cast<size_t>(instrument)]; }
    // The number of notes.
    int32_t getNotes() const { return static_cast<int32_t>(notes.size()); }

    // A value outside 0..127 is ignored.
    void setInstrument(int32_t program);
    void setMuted(bool flag) { muted = flag; }
    // A negative length becomes 64; 0 is kept.
    void setLength(int32_t steps);
    void setVolume(int32_t value);
    void setDampened(bool flag) { dampened = flag; }
    void setBalance(int32_t value);
    void setReverb(int32_t value);
    void setTremolo(int32_t value);
    void setChorus(int32_t value);
    void setCeleste(int32_t value);
    void setPhaser(int32_t value);
    void setPitchBend(int32_t value);
    // Sets the whites-only mode only; hiding the black keys is the caller's business.
    void setWhitesOnly(bool flag) { naturals = flag; }

    // Keys outside 0..71 count as hidden.
    bool isHidden(int32_t key) const;
    // Keys outside 0..71 are ignored; in whites-only mode a black key can only be hidden.
    void setHidden(int32_t key, bool flag);
    static bool isBlackKey(int32_t key);
    static bool isWhiteKey(int32_t key);
    bool allKeysHidden() const { return visibleKeys == 0; }
    bool allKeysVisible() const { return visibleKeys == NUMBER_OF_KEYS; }

    // Inserts the note itself unless it is null, overlaps a note of its key, starts before step 0 or lies on
    // a hidden key. Notes of a key stay ordered by offset.
    bool addNote(const MidiNotePtr& note);
    // Removes that very note object unless its key is hidden.
    bool removeNote(const MidiNotePtr& note);
    void removeNotes(int32_t key, int32_t offset, int32_t length);
    // The note at that place of the list; null outside it.
    MidiNotePtr getNote(int32_t index) const;
    // The first note of a visible key that covers the step.
    MidiNotePtr getNote(int32_t key, int32_t step) const;
    // The notes of a visible key overlapping the range; none when there are none.
    std::optional<NoteList> getNotes(int32_t key, int32_t offset, int32_t length) const;
    // Removes every note and sets the length to 0.
    void removeAll();
    void removeAll(int32_t key);
    void removeAll(int32_t offset, int32_t length);
    // Copies of the notes of visible keys overlapping the range, moved by -offset; none when there are none.
    std::optional<NoteList> getTimeshiftedNotes(int32_t offset, int32_t length) const;
    void addTimeshiftedNotes(const std::optional<NoteList>& list, int32_t shift);
    bool containsNote(int32_t key) const;
    bool containsNote(const MidiNotePtr& note) const;
    bool containsTimeshiftedNotes(const std::optional<NoteList>& list, int32_t shift) const;

    void addUndoEntry();
    void clearUndoEntries();
    bool canUndo() const;
    void undo();

    // The "track" element of the song format.
    xml::XMLTree toXMLTree() override;
    // Settings from the attributes; every child element is appended as a note, unchecked.
    void fromXMLNode(const xml::XMLNodePtr& node) override;
    std::string toString();

  private:
    struct Zero {};
    explicit MidiTrack(Zero);
    // True when a note of the same key as (key, offset, length) overlaps it.
    bool overlapsNoteOfKey(int32_t key, int64_t offset, int64_t length) const;
    void takeSettings(const MidiTrack& other);

    int32_t instrument = 0;
    bool muted = false;
    NoteList notes;
    int32_t length = LENGTH;
    int32_t volume = VOLUME;
    bool dampened = false;
    int32_t balance = BALANCE;
    int32_t reverb = REVERB;
    int32_t tremolo = TREMOLO;
    int32_t chorus = CHORUS;
    int32_t celeste = CELESTE;
    int32_t phaser = PHASER;
    int32_t pitchBend = PITCH_BEND;
    std::array<bool, NUMBER_OF_KEYS> hidden{};
    bool naturals = false;
    int32_t visibleKeys = NUMBER_OF_KEYS;
    std::vector<MidiTrack> undoBuffer;
    int32_t undoIndex = -1;
};

}  // namespace kavro::sfx
