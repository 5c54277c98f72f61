// MidiNote: one note of a step-sequencer track: key, first step, length in steps, volume and balance.
//
// A plain value with clamping setters. Tracks hold their notes through shared pointers (MidiNotePtr) and hand
// the same objects to callers, so a note obtained from a track is the track's own. No lock: a note is used by
// one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "kavro/xml/Extensible.h"

namespace kavro::sfx {

class MidiNote : public xml::Extensible {
  public:
    static constexpr int32_t MIN_VALUE = 0;
    static constexpr int32_t MAX_VALUE = 71;
    static constexpr int32_t LENGTH = 4;
    static constexpr int32_t MIN_VOLUME = 0;
    static constexpr int32_t MAX_VOLUME = 127;
    static constexpr int32_t VOLUME = 64;
    static constexpr int32_t MIN_BALANCE = 0;
    static constexpr int32_t MAX_BALANCE = 127;
    static constexpr int32_t BALANCE = 64;

    explicit MidiNote(int32_t value, int32_t offset = 0, int32_t length = LENGTH, int32_t volume = VOLUME,
                      int32_t balance = BALANCE);
    // Copies the five fields as they are.
    MidiNote(const MidiNote& other) = default;
    MidiNote& operator=(const MidiNote& other) = default;
    // A note with every field 0, then fromXMLNode.
    explicit MidiNote(const xml::XMLNodePtr& node);

    int32_t getValue() const { return value; }
    int32_t getOffset() const { return offset; }
    int32_t getLength() const { return length; }
    int32_t getVolume() const { return volume; }
    int32_t getBalance() const { return balance; }

    // Clamped to 0..71.
    void setValue(int32_t newValue);
    // Stored unchecked.
    void setOffset(int32_t newOffset) { offset = newOffset; }
    // 0 or less becomes 4.
    void setLength(int32_t newLength);
    // Clamped to 0..127.
    void setVolume(int32_t newVolume);
    void setBalance(int32_t newBalance);

    // The "note" element of the song format.
    xml::XMLTree toXMLTree() override;
    void fromXMLNode(const xml::XMLNodePtr& node) override;
    std::string toString();

  private:
    int32_t value = 0;
    int32_t offset = 0;
    int32_t length = 0;
    int32_t volume = 0;
    int32_t balance = 0;
};

using MidiNotePtr = std::shared_ptr<MidiNote>;

}  // namespace kavro::sfx
