// MidiEvent: one timed message of a MIDI sequence: a tick and the message bytes (a channel message, or a meta
// event as 0xFF, type, data).
//
// A plain value; any thread may use its own copies. The factories check every data byte, so a message that
// cannot be sent is refused while the sequence is built.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace kavro::sfx::platform {

// A channel above 15 or a data byte outside 0..127.
class InvalidMidiData : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

struct MidiEvent {
    static constexpr int32_t META = 0xFF;
    static constexpr int32_t END_OF_TRACK = 47;
    static constexpr int32_t TEMPO = 81;

    int64_t tick = 0;
    std::vector<uint8_t> bytes;

    // A channel message: status command (0x80..0xE0) + channel, with one or two data bytes (program change
    // takes one). Throws InvalidMidiData for a channel outside 0..15 or data outside 0..127.
    static MidiEvent channel(int32_t command, int32_t channel, int64_t d1, int64_t d2, int64_t tick);
    // A meta event of the type with its data.
    static MidiEvent meta(int32_t type, std::vector<uint8_t> data, int64_t tick);

    bool isMeta() const { return !bytes.empty() && bytes[0] == META; }
    int32_t metaType() const { return isMeta() && bytes.size() > 1 ? bytes[1] : -1; }
    // The meta data bytes (after 0xFF and the type).
    std::vector<uint8_t> metaData() const;
    // The status byte's channel, or -1 for a meta event.
    int32_t channelOf() const { return isMeta() || bytes.empty() ? -1 : bytes[0] & 0x0F; }
};

}  // namespace kavro::sfx::platform
