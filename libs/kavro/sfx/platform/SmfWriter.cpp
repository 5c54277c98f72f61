/*
 * Turns a sequence into the bytes of a MIDI file and stores them on disk. The encoder checks type,
 * track count and division first, then builds each track in a buffer of its own, because the chunk
 * header carries the length ahead of the data. Writing encodes everything before the file is
 * opened, so a sequence that cannot be encoded leaves a file already at the path untouched.
 */
#include "kavro/sfx/platform/SmfWriter.h"

#include <cstdio>
#include <stdexcept>

namespace kavro::sfx::platform {

namespace {

constexpr int64_t MAX_QUANTITY = 0x0FFFFFFF;

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// Splits the value into 7-bit groups, lowest first, then emits them in reverse with the high bit
// set on all but the last: 200 gives 0x48 and 0x01, written as 0x81 0x48. The 28-bit limit is what
// makes four groups enough.
void putQuantity(std::vector<uint8_t>& out, int64_t v) {
    if (v < 0 || v > MAX_QUANTITY) throw std::invalid_argument("Value too large for a MIDI file");
    uint8_t groups[4];
    int n = 0;
    do {
        groups[n++] = static_cast<uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v > 0);
    while (n > 1) out.push_back(static_cast<uint8_t>(groups[--n] | 0x80));
    out.push_back(groups[0]);
}

}  // namespace

std::vector<int32_t> SmfWriter::fileTypes(const Sequence& sequence) {
    size_t n = sequence.getTracks().size();
    if (n == 0) return {};
    if (n == 1) return {0, 1};
    return {1};
}

std::vector<uint8_t> SmfWriter::encode(const Sequence& sequence, int32_t type) {
    const auto& tracks = sequence.getTracks();
    if (tracks.empty() || (type != 0 && type != 1) || (type == 0 && tracks.size() != 1) ||
        tracks.size() > 0xFFFF)
        throw std::invalid_argument("File type not supported for this sequence");
    // The top bit of the division must stay clear, since a set one marks SMPTE time in the file
    // format.
    if (sequence.getResolution() <= 0 || sequence.getResolution() > 0x7FFF)
        throw std::invalid_argument("Division not supported");
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd'};
    put32(out, 6);
    put16(out, static_cast<uint32_t>(type));
    put16(out, static_cast<uint32_t>(tracks.size()));
    put16(out, static_cast<uint32_t>(sequence.getResolution()));
    for (const auto& track : tracks) {
        std::vector<uint8_t> data;
        int64_t last = 0;
        for (const auto& e : track.events()) {
            // Events come in tick order, so a delta is negative, and rejected, only when the first
            // tick is below 0.
            putQuantity(data, e.tick - last);
            last = e.tick;
            if (e.isMeta()) {
                auto payload = e.metaData();
                data.push_back(0xFF);
                data.push_back(static_cast<uint8_t>(e.metaType()));
                putQuantity(data, static_cast<int64_t>(payload.size()));
                data.insert(data.end(), payload.begin(), payload.end());
            } else {
                data.insert(data.end(), e.bytes.begin(), e.bytes.end());
            }
        }
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        put32(out, static_cast<uint32_t>(data.size()));
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

int64_t SmfWriter::write(const Sequence& sequence, int32_t type, const std::string& path) {
    std::vector<uint8_t> bytes;
    try {
        bytes = encode(sequence, type);
    } catch (const std::exception&) {
        return -1;
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return -1;
    size_t written = std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Closing flushes buffered bytes, so a full disk may show only here.
    bool closed = std::fclose(f) == 0;
    if (written != bytes.size() || !closed) {
        std::remove(path.c_str());
        return -1;
    }
    return static_cast<int64_t>(written);
}

}  // namespace kavro::sfx::platform
