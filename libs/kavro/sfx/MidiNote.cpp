/*
 * Keeps a note's fields within range and turns them to and from a note element. The constructor
 * taking numbers and the XML reading go through the same setters, so both paths clamp alike; only
 * the offset is taken as it comes.
 */
#include "kavro/sfx/MidiNote.h"

#include <algorithm>

#include "kavro/xml/XMLAttribute.h"

namespace kavro::sfx {

using xml::XMLAttribute;

MidiNote::MidiNote(int32_t value, int32_t offset, int32_t length, int32_t volume, int32_t balance) {
    setValue(value);
    setOffset(offset);
    setLength(length);
    setVolume(volume);
    setBalance(balance);
}

MidiNote::MidiNote(const xml::XMLNodePtr& node) {
    fromXMLNode(node);
}

void MidiNote::setValue(int32_t newValue) {
    value = std::clamp(newValue, MIN_VALUE, MAX_VALUE);
}

void MidiNote::setLength(int32_t newLength) {
    length = newLength <= 0 ? LENGTH : newLength;
}

void MidiNote::setVolume(int32_t newVolume) {
    volume = std::clamp(newVolume, MIN_VOLUME, MAX_VOLUME);
}

void MidiNote::setBalance(int32_t newBalance) {
    balance = std::clamp(newBalance, MIN_BALANCE, MAX_BALANCE);
}

xml::XMLTree MidiNote::toXMLTree() {
    std::string text = "<note";
    text += XMLAttribute::toString(std::string("value"), value);
    text += XMLAttribute::toString(std::string("offset"), offset);
    text += XMLAttribute::toString(std::string("length"), length);
    text += XMLAttribute::toString(std::string("volume"), volume);
    text += XMLAttribute::toString(std::string("balance"), balance);
    text += "/>";
    return xml::XMLTree(text);
}

// An absent value or offset keeps what the note already has, while an absent length, volume or
// balance goes back to its default. Without a node all five are reset. Reading an element that has
// only a value of 80 into a new note gives value 71, offset 0, length 4, volume 64 and balance 64.
void MidiNote::fromXMLNode(const xml::XMLNodePtr& node) {
    if (!node) {
        value = 0;
        offset = 0;
        length = LENGTH;
        volume = VOLUME;
        balance = BALANCE;
        return;
    }
    auto present = [&](const char* name) { return node->getAttributeValue(name) != nullptr; };
    if (present("value")) setValue(node->getIntAttribute("value"));
    if (present("offset")) setOffset(node->getIntAttribute("offset"));
    setLength(present("length") ? node->getIntAttribute("length") : LENGTH);
    setVolume(present("volume") ? node->getIntAttribute("volume") : VOLUME);
    setBalance(present("balance") ? node->getIntAttribute("balance") : BALANCE);
}

std::string MidiNote::toString() {
    return toXMLTree().toString();
}

}  // namespace kavro::sfx
