/*
 * Checks notes and tracks through their public calls: clamping and defaults, the order and overlap
 * rules of the note list, key hiding, undo, copying, and the XML form. Most track tests build a
 * small track with note(), change it, and compare the text from layout(), so a wrong order or a
 * leftover note fails as plainly as a missing one. Several cases turn on the difference between
 * calls that respect hidden keys and calls that still see their notes. Steps build on one another
 * inside a test, so moving or removing one changes what the later expectations mean.
 */
#include "kavro/sfx/MidiTrack.h"

#include <gtest/gtest.h>

#include <string>

#include "kavro/xml/XMLTree.h"

using kavro::sfx::MidiNote;
using kavro::sfx::MidiNotePtr;
using kavro::sfx::MidiTrack;
using kavro::xml::XMLTree;

namespace {

// Leaves volume and balance at their defaults. The shared pointer is the object the track is
// given, so a test can keep it and check identity later.
MidiNotePtr note(int32_t key, int32_t offset, int32_t length = 4) {
    return std::make_shared<MidiNote>(key, offset, length);
}

// "key@offset+length" of every note in list order.
std::string layout(const MidiTrack& t) {
    // Reads by list index, which also reaches notes of hidden keys; looking a note up by its key
    // would leave them out.
    std::string out;
    for (int32_t i = 0; i < t.getNotes(); ++i) {
        auto n = t.getNote(i);
        if (!out.empty()) out += ' ';
        out += std::to_string(n->getValue()) + "@" + std::to_string(n->getOffset()) + "+" +
               std::to_string(n->getLength());
    }
    return out;
}

}  // namespace

TEST(MidiNoteTest, SettersClampAndDefault) {
    // Out-of-range values are not all treated alike: 80 and 200 come down to the limits 71 and
    // 127, the negative offset is kept, and a length of 0 becomes the default 4 rather than the
    // nearest valid length.
    MidiNote n(80, -3, 0, 200, -1);
    EXPECT_EQ(n.getValue(), 71);
    EXPECT_EQ(n.getOffset(), -3);
    EXPECT_EQ(n.getLength(), 4);
    EXPECT_EQ(n.getVolume(), 127);
    EXPECT_EQ(n.getBalance(), 0);
    MidiNote d(5);
    EXPECT_EQ(d.getOffset(), 0);
    EXPECT_EQ(d.getLength(), 4);
    EXPECT_EQ(d.getVolume(), 64);
    EXPECT_EQ(d.getBalance(), 64);
    EXPECT_EQ(MidiNote(-1).getValue(), 0);
}

TEST(MidiNoteTest, XmlTextAndReading) {
    MidiNote n(12, 8, 2, 100, 30);
    EXPECT_EQ(n.toString(), "<note value=\"12\" offset=\"8\" length=\"2\" volume=\"100\" balance=\"30\"/>\n");
    struct Case {
        const char* text;
        int32_t value, offset, length, volume, balance;
    };
    // An absent attribute gives the default, while one that is no number reads as the smallest
    // integer. The offset is not clamped, so that integer shows through unchanged; it is written
    // as a subtraction because 2147483648 does not fit an int.
    const Case cases[] = {
        {"<note/>", 0, 0, 4, 64, 64},
        {"<note value=\"99\" offset=\"-3\" length=\"0\" volume=\"-5\" balance=\"300\"/>", 71, -3, 4, 0, 127},
        {"<note value=\"7\" offset=\"x\"/>", 7, -2147483647 - 1, 4, 64, 64},
    };
    for (const auto& c : cases) {
        MidiNote r(XMLTree(c.text).getRoot());
        EXPECT_EQ(r.getValue(), c.value) << c.text;
        EXPECT_EQ(r.getOffset(), c.offset) << c.text;
        EXPECT_EQ(r.getLength(), c.length) << c.text;
        EXPECT_EQ(r.getVolume(), c.volume) << c.text;
        EXPECT_EQ(r.getBalance(), c.balance) << c.text;
    }
    // A null element reads like one without attributes.
    MidiNote none(kavro::xml::XMLNodePtr{});
    EXPECT_EQ(none.getLength(), 4);
    EXPECT_EQ(none.getVolume(), 64);
}

TEST(MidiTrackTest, NewTrackDefaults) {
    // An instrument of 300 is out of range, and the constructor falls back to 0.
    MidiTrack t(300);
    EXPECT_EQ(t.getInstrument(), 0);
    EXPECT_EQ(MidiTrack(50).getName(), "Synth. Strings 1");
    EXPECT_EQ(t.getLength(), 64);
    EXPECT_EQ(t.getVolume(), 100);
    EXPECT_EQ(t.getBalance(), 64);
    EXPECT_EQ(t.getReverb(), 64);
    EXPECT_EQ(t.getPhaser(), 64);
    EXPECT_EQ(t.getPitchBend(), 8192);
    EXPECT_EQ(t.getVisibleKeys(), 72);
    EXPECT_TRUE(t.allKeysVisible());
    EXPECT_EQ(t.getNotes(), 0);
    EXPECT_FALSE(t.canUndo());
    EXPECT_EQ(t.getDamper(), 0);
}

TEST(MidiTrackTest, NameTablesAreSpelledExactly) {
    // EXPECT_STREQ compares the characters; EXPECT_EQ on C strings would compare the pointers.
    EXPECT_STREQ(MidiTrack::NAMES[3], "Honky-Tonk Piano");
    EXPECT_STREQ(MidiTrack::NAMES[7], "Clavi");
    EXPECT_STREQ(MidiTrack::NAMES[87], "Lead 8 (Bass + Lead)");
    EXPECT_STREQ(MidiTrack::NAMES[127], "Gunshot");
    EXPECT_STREQ(MidiTrack::FAMILIES[1], "Chromatic Perc.");
    EXPECT_STREQ(MidiTrack::PERC_SETS[2], "Bongos, Congas, Timbales & Shit");
    EXPECT_STREQ(MidiTrack::PERCUSSIONS[0], "Acoustic Bass Drum");
    EXPECT_STREQ(MidiTrack::PERCUSSIONS[47], "Filler Dongle");
}

TEST(MidiTrackTest, SettersFollowTheirRules) {
    MidiTrack t(10);
    // Unlike the constructor, the setter ignores an instrument out of range and keeps the old one.
    t.setInstrument(128);
    EXPECT_EQ(t.getInstrument(), 10);
    t.setInstrument(-1);
    EXPECT_EQ(t.getInstrument(), 10);
    // A negative length is ignored, but 0 is a valid length for a track, though not for a note.
    t.setLength(-1);
    EXPECT_EQ(t.getLength(), 64);
    t.setLength(0);
    EXPECT_EQ(t.getLength(), 0);
    t.setVolume(101);
    EXPECT_EQ(t.getVolume(), 100);
    t.setBalance(-4);
    EXPECT_EQ(t.getBalance(), 0);
    // Pitch bend runs from 0 to 16383, with the default 8192 in the middle.
    t.setPitchBend(20000);
    EXPECT_EQ(t.getPitchBend(), 16383);
    t.setDampened(true);
    EXPECT_EQ(t.getDamper(), 127);
}

TEST(MidiTrackTest, AddNoteRefusesOverlapsAndKeepsKeyOrder) {
    MidiTrack t;
    ASSERT_TRUE(t.addNote(note(10, 4, 4)));
    EXPECT_FALSE(t.addNote(note(10, 0, 8)));  // reaches into 4..7
    ASSERT_TRUE(t.addNote(note(10, 12, 4)));
    ASSERT_TRUE(t.addNote(note(3, 0, 4)));   // other key: appended
    ASSERT_TRUE(t.addNote(note(10, 8, 4)));  // touches both neighbours, overlaps neither
    // Notes of one key stand together in order of offset, and keys stand in the order they first
    // came. The note at 8 was added last but goes between 4 and 12, ahead of key 3.
    EXPECT_EQ(layout(t), "10@4+4 10@8+4 10@12+4 3@0+4");
    EXPECT_FALSE(t.addNote(nullptr));
    EXPECT_FALSE(t.addNote(note(20, -1)));
    t.setHidden(21, true);
    EXPECT_FALSE(t.addNote(note(21, 0)));
    // A note earlier than all others of its key goes in front of them.
    ASSERT_TRUE(t.addNote(note(10, 0, 4)));
    EXPECT_EQ(layout(t), "10@0+4 10@4+4 10@8+4 10@12+4 3@0+4");
}

TEST(MidiTrackTest, OverlapOfRanges) {
    MidiTrack t;
    ASSERT_TRUE(t.addNote(note(5, 8, 4)));
    struct Case {
        int32_t offset, length;
        bool found;
    };
    // The note covers steps 8 to 11. A range counts when it shares a step with it, so 4+5 (steps 4
    // to 8) does and 4+4 does not. A range whose start lies inside the note counts even with a
    // length of 0 or below, as 10+0 and 9-1 show.
    const Case cases[] = {{8, 1, true},  {11, 1, true}, {12, 4, false}, {4, 4, false}, {4, 5, true},
                          {10, 0, true}, {8, 0, true},  {7, 0, false},  {9, -1, true}, {0, 100, true}};
    for (const auto& c : cases) {
        auto shifted = t.getTimeshiftedNotes(c.offset, c.length);
        EXPECT_EQ(shifted.has_value(), c.found) << c.offset << "," << c.length;
    }
    // The lookup by key is stricter: it refuses a length of 0 and a negative offset outright, even
    // though -1+10 would reach step 8.
    EXPECT_FALSE(t.getNotes(5, 8, 0).has_value());
    EXPECT_FALSE(t.getNotes(5, -1, 10).has_value());
    EXPECT_EQ(t.getNotes(5, 0, 9)->size(), 1u);
}

TEST(MidiTrackTest, ContainsNoteTellsAnOverlapWithANoteOfItsKey) {
    MidiTrack t;
    ASSERT_TRUE(t.addNote(note(5, 8, 4)));
    ASSERT_TRUE(t.addNote(note(7, 0, 2)));
    // Hidden only after its note is in, since a hidden key takes no notes. Asking with a note
    // ignores hiding, so the last case still finds an overlap at step 1.
    t.setHidden(7, true);
    struct Case {
        int32_t key, offset, length;
        bool contained;
    };
    const Case cases[] = {{5, 8, 4, true},  {5, 4, 4, false}, {5, 12, 3, false}, {5, 11, 1, true},
                          {5, 4, 5, true},  {5, 0, 40, true}, {5, 10, 1, true},  {6, 8, 4, false},
                          {4, 8, 4, false}, {7, 1, 4, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(t.containsNote(std::make_shared<MidiNote>(c.key, c.offset, c.length)), c.contained)
            << c.key << "@" << c.offset << "+" << c.length;
    }
    EXPECT_FALSE(t.containsNote(kavro::sfx::MidiNotePtr()));
}

TEST(MidiTrackTest, RemovalGoesOnWithTheNextNote) {
    MidiTrack t;
    for (int32_t o : {0, 4, 8}) ASSERT_TRUE(t.addNote(note(1, o)));
    ASSERT_TRUE(t.addNote(note(2, 0)));
    // The three notes of key 1 are neighbours in the list. A loop that stepped on after erasing
    // would pass over the one that moved up, leaving the note at 4.
    t.removeAll(0, 64);
    EXPECT_EQ(t.getNotes(), 0);

    for (int32_t o : {0, 4, 8}) ASSERT_TRUE(t.addNote(note(1, o)));
    ASSERT_TRUE(t.addNote(note(2, 0)));
    t.setHidden(2, true);
    t.removeAll(0, 64);
    EXPECT_EQ(layout(t), "2@0+4");  // notes of hidden keys stay
    t.setHidden(2, false);
    for (int32_t o : {0, 4, 8}) ASSERT_TRUE(t.addNote(note(1, o)));
    // The range covers steps 3 and 4, the last step of the first note and the first step of the
    // second.
    t.removeNotes(1, 3, 2);  // overlaps the notes at 0 and 4
    EXPECT_EQ(layout(t), "2@0+4 1@8+4");
    t.removeAll(1);
    EXPECT_EQ(layout(t), "2@0+4");
    // Without arguments the call also sets the track's length to 0.
    t.removeAll();
    EXPECT_EQ(t.getNotes(), 0);
    EXPECT_EQ(t.getLength(), 0);
}

TEST(MidiTrackTest, FindingNotes) {
    MidiTrack t;
    auto a = note(7, 4, 4);
    ASSERT_TRUE(t.addNote(a));
    // Each step the note covers, 4 to 7, finds the same object that was added.
    EXPECT_EQ(t.getNote(7, 4), a);
    EXPECT_EQ(t.getNote(7, 7), a);
    EXPECT_EQ(t.getNote(7, 8), nullptr);
    EXPECT_EQ(t.getNote(5), nullptr);
    EXPECT_EQ(t.getNote(-1), nullptr);
    EXPECT_TRUE(t.containsNote(7));
    // Hiding the key puts its note out of reach: it can be neither found by key nor removed.
    t.setHidden(7, true);
    EXPECT_EQ(t.getNote(7, 4), nullptr);
    EXPECT_FALSE(t.containsNote(7));
    EXPECT_FALSE(t.removeNote(a));
}

TEST(MidiTrackTest, TimeshiftCopyAndPaste) {
    MidiTrack t;
    ASSERT_TRUE(t.addNote(note(3, 12, 8)));
    // The range starts at 16, inside the note at 12 to 19, so the copy's offset relative to the
    // range is 12 - 16 = -4.
    auto copies = t.getTimeshiftedNotes(16, 16);
    ASSERT_TRUE(copies.has_value());
    ASSERT_EQ(copies->size(), 1u);
    EXPECT_EQ((*copies)[0]->getOffset(), -4);
    EXPECT_TRUE(t.containsTimeshiftedNotes(copies, 16));
    t.addTimeshiftedNotes(copies, 16);  // back at 12: overlaps, dropped
    EXPECT_EQ(t.getNotes(), 1);
    // -4 + 30 = 26, clear of the first note, which ends at step 19.
    t.addTimeshiftedNotes(copies, 30);
    EXPECT_EQ(layout(t), "3@12+8 3@26+8");
    t.addTimeshiftedNotes(copies, 2);  // would start before step 0
    EXPECT_EQ(t.getNotes(), 2);
    EXPECT_FALSE(t.containsTimeshiftedNotes(std::nullopt, 0));
    // Offsets near the integer limit do not wrap into a valid place.
    MidiTrack big;
    // Read from XML because reading takes notes unchecked; here offset plus length is beyond the
    // integer limit.
    big.fromXMLNode(
        XMLTree("<track><note value=\"1\" offset=\"2147483647\" length=\"2147483647\"/></track>").getRoot());
    auto far = big.getTimeshiftedNotes(2147483647, 1);
    ASSERT_TRUE(far.has_value());
    EXPECT_EQ((*far)[0]->getOffset(), 0);
    // Shifted back, the copy lands on the note it was made from.
    big.addTimeshiftedNotes(far, 2147483647);
    EXPECT_EQ(big.getNotes(), 1);
    // These notes have key 3 and the one in the big track key 1, so no overlap can be the reason
    // for the refusal.
    far = t.getTimeshiftedNotes(0, 64);
    big.addTimeshiftedNotes(far, 2147483647);  // 12 + 2147483647 does not fit: refused
    EXPECT_EQ(big.getNotes(), 1);
}

TEST(MidiTrackTest, KeyVisibility) {
    MidiTrack t;
    // Keys outside 0 to 71 count as hidden.
    EXPECT_TRUE(t.isHidden(-1));
    EXPECT_TRUE(t.isHidden(72));
    EXPECT_TRUE(MidiTrack::isBlackKey(3));
    EXPECT_TRUE(MidiTrack::isWhiteKey(4));
    EXPECT_FALSE(MidiTrack::isWhiteKey(72));
    t.setWhitesOnly(true);
    EXPECT_EQ(t.getVisibleKeys(), 72);  // hides nothing by itself
    // With whites only set, asking to show a black key hides it instead.
    t.setHidden(3, false);
    EXPECT_TRUE(t.isHidden(3));
    EXPECT_EQ(t.getVisibleKeys(), 71);
    // Hiding a key already hidden must not lower the count of visible keys a second time.
    t.setHidden(3, false);
    EXPECT_EQ(t.getVisibleKeys(), 71);
    t.setHidden(4, true);
    t.setHidden(4, false);
    EXPECT_EQ(t.getVisibleKeys(), 71);
    t.setHidden(100, true);
    EXPECT_EQ(t.getVisibleKeys(), 71);
}

TEST(MidiTrackTest, UndoRestoresAllButTheDamper) {
    MidiTrack t(5);
    ASSERT_TRUE(t.addNote(note(1, 0)));
    // The entry holds the state at this point, so the changes below are what undo takes back; undo
    // also uses the entry up.
    t.addUndoEntry();
    EXPECT_TRUE(t.canUndo());
    t.setVolume(20);
    t.setHidden(9, true);
    ASSERT_TRUE(t.addNote(note(2, 0)));
    t.setDampened(true);
    t.undo();
    EXPECT_EQ(t.getVolume(), 100);
    EXPECT_EQ(layout(t), "1@0+4");
    EXPECT_FALSE(t.isHidden(9));
    EXPECT_TRUE(t.isDampened());
    EXPECT_FALSE(t.canUndo());
    t.addUndoEntry();
    t.clearUndoEntries();
    EXPECT_FALSE(t.canUndo());
}

TEST(MidiTrackTest, CopyIsDeepAndStartsUndamped) {
    MidiTrack t(9);
    auto n = note(1, 0);
    ASSERT_TRUE(t.addNote(n));
    // Damper and undo entries are set on the source so that the copy can be seen not to take them
    // over.
    t.setDampened(true);
    t.addUndoEntry();
    MidiTrack c(t);
    EXPECT_FALSE(c.isDampened());
    EXPECT_FALSE(c.canUndo());
    EXPECT_EQ(c.getInstrument(), 9);
    ASSERT_EQ(c.getNotes(), 1);
    // A different pointer shows that the copy has a note of its own.
    EXPECT_NE(c.getNote(0), n);
}

TEST(MidiTrackTest, XmlText) {
    MidiTrack t(3);
    t.setHidden(0, true);
    ASSERT_TRUE(t.addNote(note(2, 4, 2)));
    // One character for each of the 72 keys, key 0 first, with 1 for hidden.
    std::string hidden = "1" + std::string(71, '0');
    EXPECT_EQ(
        t.toString(),
        "<track instrument=\"3\" muted=\"false\" length=\"64\" volume=\"100\" dampened=\"false\" "
        "balance=\"64\" reverb=\"64\" tremolo=\"64\" chorus=\"64\" celeste=\"64\" phaser=\"64\" "
        "pitchbend=\"8192\" naturals=\"false\" hidden=\"" +
            hidden +
            "\">\n  <note value=\"2\" offset=\"4\" length=\"2\" volume=\"64\" balance=\"64\"/>\n</track>\n");
}

TEST(MidiTrackTest, XmlReading) {
    struct Case {
        std::string hidden;
        int32_t visible;
    };
    // A hidden text is used only at exactly 72 characters; 71 or 73 ones hide nothing.
    const Case cases[] = {
        {std::string(71, '1'), 72}, {std::string(73, '1'), 72}, {"1" + std::string(71, '0'), 71}};
    for (const auto& c : cases) {
        MidiTrack t(XMLTree("<track hidden=\"" + c.hidden + "\"/>").getRoot());
        EXPECT_EQ(t.getVisibleKeys(), c.visible) << c.hidden.size();
    }
    // Each attribute has its own way with bad input: instrument and length fall back to the
    // default, volume and pitch bend clamp, and "yes" counts as true. The child named x is read as
    // a note as well, and overlaps the first at step 0.
    MidiTrack t(XMLTree("<track instrument=\"200\" length=\"-3\" volume=\"x\" muted=\"yes\" pitchbend=\"-9\">"
                        "<note value=\"1\" offset=\"-3\"/><x value=\"1\" offset=\"0\" length=\"8\"/></track>")
                    .getRoot());
    EXPECT_EQ(t.getInstrument(), 0);
    EXPECT_EQ(t.getLength(), 64);
    EXPECT_EQ(t.getVolume(), 0);  // malformed reads as the smallest integer, then clamps
    EXPECT_TRUE(t.isMuted());
    EXPECT_EQ(t.getPitchBend(), 0);
    EXPECT_EQ(t.getReverb(), 64);
    EXPECT_EQ(layout(t), "1@-3+4 1@0+8");  // kept unchecked, overlap and all
    // A missing element resets the settings and keeps the notes.
    t.setVolume(3);
    t.fromXMLNode(nullptr);
    EXPECT_EQ(t.getVolume(), 100);
    EXPECT_EQ(t.getNotes(), 2);
}

TEST(MidiTrackTest, RoundTrip) {
    // The settings changed here differ from their defaults, so a setting lost in writing or
    // reading shows up.
    MidiTrack t(42);
    t.setMuted(true);
    t.setLength(32);
    t.setReverb(1);
    t.setChorus(2);
    t.setPitchBend(100);
    t.setWhitesOnly(true);
    t.setHidden(1, true);
    ASSERT_TRUE(t.addNote(std::make_shared<MidiNote>(4, 8, 3, 90, 10)));
    MidiTrack back(XMLTree(t.toString()).getRoot());
    // Comparing the two texts covers all that is written, notes included, without a getter for
    // each setting.
    EXPECT_EQ(back.toString(), t.toString());
}
