/*
 * Builds channel and meta messages as raw bytes, status first, and reads meta data back out. A
 * channel message is checked in full before any byte is stored.
 */
#include "kavro/sfx/platform/MidiEvent.h"

#include <string>

namespace kavro::sfx::platform {

MidiEvent MidiEvent::channel(int32_t command, int32_t channel, int64_t d1, int64_t d2, int64_t tick) {
    // The low four bits must be free for the channel: 0x95 is refused.
    if (command < 0x80 || command > 0xE0 || (command & 0x0F) != 0)
        throw InvalidMidiData("Invalid command: " + std::to_string(command));
    if (channel < 0 || channel > 15)
        throw InvalidMidiData("Channel out of range: " + std::to_string(channel));
    if (d1 < 0 || d1 > 127) throw InvalidMidiData("Data byte 1 out of range: " + std::to_string(d1));
    // Program change and channel pressure carry one data byte; d2 is then neither checked nor
    // stored.
    bool oneByte = command == 0xC0 || command == 0xD0;
    if (!oneByte && (d2 < 0 || d2 > 127))
        throw InvalidMidiData("Data byte 2 out of range: " + std::to_string(d2));
    MidiEvent e;
    e.tick = tick;
    e.bytes.push_back(static_cast<uint8_t>(command | channel));
    e.bytes.push_back(static_cast<uint8_t>(d1));
    if (!oneByte) e.bytes.push_back(static_cast<uint8_t>(d2));
    return e;
}

MidiEvent MidiEvent::meta(int32_t type, std::vector<uint8_t> data, int64_t tick) {
    MidiEvent e;
    e.tick = tick;
    e.bytes.reserve(data.size() + 2);
    e.bytes.push_back(static_cast<uint8_t>(META));
    // Keeps the low seven bits, so type 0x81 is stored as 1.
    e.bytes.push_back(static_cast<uint8_t>(type & 0x7F));
    e.bytes.insert(e.bytes.end(), data.begin(), data.end());
    return e;
}

std::vector<uint8_t> MidiEvent::metaData() const {
    if (!isMeta() || bytes.size() < 2) return {};
    return {bytes.begin() + 2, bytes.end()};
}

}  // namespace kavro::sfx::platform
