/*
 * Turns texts into length-prefixed chunks and received bytes back into messages. encode escapes a
 * text and cuts it up; decode takes bytes as they arrive, however the reads split them, and keeps
 * the unfinished message, the bytes still expected in its chunk and the last-chunk flag between
 * calls. A bad message yields an error message in the result instead of an exception. Since decode
 * keeps state, each connection needs its own Protocol, fed in order of arrival.
 */
#include "kavro/net/Protocol.h"

#include "kavro/util/CodeUnits.h"
#include "kavro/xml/XMLTree.h"

namespace kavro::net {

namespace {

// Lengths 1..126 mark a last chunk and 127 a full chunk with more to follow, so a length always
// fits in a positive signed byte.
constexpr size_t CHUNK = 126;
constexpr char MORE_CHUNKS = 127;

const char* errorText(int error) {
    switch (error) {
        case 1:
            return "<msg id=\"invalid\" error=\"1\"/>";
        case 2:
            return "<msg id=\"invalid\" error=\"2\"/>";
        default:
            return "<msg id=\"invalid\" error=\"3\"/>";
    }
}

// Received bytes as text: 0..127 are ASCII, a content byte b of 128..255 is the character 65280 + b.
std::string bytesToText(const std::string& raw) {
    std::string text;
    text.reserve(raw.size());
    for (char c : raw) {
        auto b = static_cast<uint8_t>(c);
        if (b < 128) {
            text.push_back(c);
        } else {
            util::CodeUnits::appendUnit(text, static_cast<char16_t>(65280 + b));
        }
    }
    return text;
}

}  // namespace

Protocol::Protocol() : Protocol(DEFAULT_MSG_BUF_SIZE) {}

Protocol::Protocol(int32_t size)
    : msgBufSize(size >= MIN_MSG_BUF_SIZE && size <= MAX_MSG_BUF_SIZE ? size : DEFAULT_MSG_BUF_SIZE) {}

void Protocol::setSleepTime(int32_t time) {
    if (time >= MIN_SLEEP_TIME && time <= MAX_SLEEP_TIME) sleepTime = time;
}

std::string Protocol::encode(std::string_view text) const {
    const std::string escaped = xml::XMLTree::addEntities(text);
    const size_t length = escaped.size();
    std::string framed;
    // An empty text gives no frame, since decode refuses a length byte of 0.
    if (length == 0) return framed;
    // Adds one length byte per chunk, rounded up: 300 bytes need 3 chunks, so 303 in all.
    framed.reserve(length + (length + CHUNK - 1) / CHUNK);
    for (size_t start = 0; start < length; start += CHUNK) {
        const size_t rest = length - start;
        // 300 bytes go out as 127 with 126 bytes, 127 with 126 bytes, then 48 with 48 bytes.
        // Exactly 126 bytes are a single last chunk with length 126.
        framed.push_back(rest > CHUNK ? MORE_CHUNKS : static_cast<char>(rest));
        framed.append(escaped, start, rest > CHUNK ? CHUNK : rest);
    }
    return framed;
}

void Protocol::fail(std::vector<std::string>& result, int error) {
    result.emplace_back(errorText(error));
    lastPacket = false;
    message.reset();
}

bool Protocol::complete(std::vector<std::string>& result) {
    std::optional<std::string> text = xml::XMLTree::parseEntities(bytesToText(*message));
    // A text shorter than five characters compares unequal too, so it is refused without a length
    // check.
    if (!text || text->compare(0, 5, "<msg ") != 0) {
        fail(result, 2);
        return false;
    }
    result.push_back(std::move(*text));
    lastPacket = false;
    message.reset();
    return true;
}

std::optional<std::vector<std::string>> Protocol::decode(std::string_view bytes) {
    return decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::optional<std::vector<std::string>> Protocol::decode(const uint8_t* bytes, size_t count) {
    std::vector<std::string> result;
    auto done = [&result]() -> std::optional<std::vector<std::string>> {
        // No value means that no message was finished yet; the bytes are kept for the next call.
        if (result.empty()) return std::nullopt;
        return std::move(result);
    };
    const auto limit = static_cast<size_t>(msgBufSize);
    size_t pos = 0;

    // Step A: continue the chunk of a message begun in an earlier read.
    if (message) {
        // Takes no more than this read holds: with 100 bytes expected and 40 received, 40 are
        // taken and 60 stay expected.
        const size_t take = expected > 0 ? std::min(static_cast<size_t>(expected), count) : 0;
        for (; pos < take; ++pos) {
            message->push_back(static_cast<char>(bytes[pos]));
            if (message->size() > limit) {
                fail(result, 1);
                return done();
            }
        }
        if (static_cast<int64_t>(count) >= expected) {
            expected = 0;
        } else {
            expected -= static_cast<int32_t>(count);
        }
        // A finished chunk with more to follow leaves message in place, and step B reads the next
        // length byte.
        if (lastPacket && expected == 0 && !complete(result)) return done();
    }

    // Step B: every further byte, one at a time.
    for (; pos < count; ++pos) {
        const uint8_t b = bytes[pos];
        if (!message) message.emplace();
        if (expected == 0) {
            // Read as signed, so bytes 128..255 turn negative and are refused together with 0.
            expected = static_cast<int8_t>(b);
            if (expected == MORE_CHUNKS) {
                lastPacket = false;
                expected = static_cast<int32_t>(CHUNK);
            } else if (expected >= 1) {
                lastPacket = true;
            } else {
                fail(result, 3);
                // A failure ends this call and leaves the rest of the read undecoded; messages
                // finished before it are still returned.
                return done();
            }
        } else if (expected == 1 && lastPacket) {
            message->push_back(static_cast<char>(b));
            // The last character counts against the limit too, so limit + 1 is refused however the reads
            // fall.
            if (message->size() > limit) {
                fail(result, 1);
                return done();
            }
            if (!complete(result)) return done();
            expected = 0;
        } else {
            message->push_back(static_cast<char>(b));
            --expected;
        }
        // message is empty here when the byte just taken completed it.
        if (message && message->size() > limit) {
            fail(result, 1);
            return done();
        }
    }
    return done();
}

}  // namespace kavro::net
