#include "WireDeframer.h"

#include <algorithm>

#include "WireFraming.h"
#include "kavro/util/CodeUnits.h"

namespace systest {

namespace {

// The received bytes as text: codes 0 to 127 stand for themselves, a byte b of 128 to 255 for the unit
// 65280 + b.
std::string textOf(const std::string& bytes) {
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; })) return bytes;
    std::u16string units;
    units.reserve(bytes.size());
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        units += byte < 128 ? static_cast<char16_t>(byte) : static_cast<char16_t>(65280 + byte);
    }
    return kavro::util::CodeUnits::toUtf8(units);
}

}  // namespace

void WireDeframer::fail(std::vector<std::string>& out, int error) {
    out.push_back("<msg id=\"invalid\" error=\"" + std::to_string(error) + "\"/>");
    lastPacket = false;
    underway = false;
    message.clear();
}

bool WireDeframer::complete(std::vector<std::string>& out) {
    auto text = WireFraming::unescape(textOf(message));
    if (!text || text->rfind("<msg ", 0) != 0) {
        fail(out, 2);
        return false;
    }
    out.push_back(std::move(*text));
    lastPacket = false;
    underway = false;
    message.clear();
    return true;
}

std::vector<std::string> WireDeframer::decode(std::string_view bytes) {
    std::vector<std::string> out;
    size_t position = 0;
    while (position < bytes.size()) {
        if (!underway) {
            underway = true;
            message.clear();
        }
        if (expected == 0) {
            const auto header = static_cast<int8_t>(bytes[position++]);
            if (header == 127) {
                lastPacket = false;
                expected = 126;
            } else if (header >= 1) {
                lastPacket = true;
                expected = header;
            } else {
                // The count stays as read: what follows is taken as content, as after any header.
                expected = header;
                fail(out, 3);
                return out;
            }
            continue;
        }
        // The rest of the chunk, as far as this read goes (a count below zero, left by a bad header, never
        // ends: byte after byte is content).
        const size_t want = expected > 0 ? static_cast<size_t>(expected) : 1;
        const size_t take = std::min(want, bytes.size() - position);
        message.append(bytes.substr(position, take));
        position += take;
        expected = expected > 0 ? static_cast<int32_t>(expected - static_cast<int32_t>(take)) : expected - 1;
        if (static_cast<int64_t>(message.size()) > limit) {
            fail(out, 1);
            return out;
        }
        if (lastPacket && expected == 0 && !complete(out)) return out;
    }
    return out;
}

}  // namespace systest
