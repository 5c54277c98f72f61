#include "WireDeframer.h"

#include "WireFraming.h"
#include "kavro/util/CodeUnits.h"

namespace systest {

namespace {

char16_t contentUnit(unsigned char byte) {
    return byte < 128 ? static_cast<char16_t>(byte) : static_cast<char16_t>(65280 + byte);
}

}  // namespace

void WireDeframer::fail(std::vector<std::string>& out, int error) {
    out.push_back("<msg id=\"invalid\" error=\"" + std::to_string(error) + "\"/>");
    lastPacket = false;
    underway = false;
    message.clear();
}

bool WireDeframer::complete(std::vector<std::string>& out) {
    auto text = WireFraming::unescape(kavro::util::CodeUnits::toUtf8(message));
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
    if (underway && expected > 0) {
        const size_t take = std::min<size_t>(static_cast<size_t>(expected), bytes.size());
        for (; position < take; ++position) {
            message += contentUnit(static_cast<unsigned char>(bytes[position]));
            if (static_cast<int64_t>(message.size()) > limit) {
                fail(out, 1);
                return out;
            }
        }
        expected = static_cast<int32_t>(expected - take);
        if (lastPacket && expected == 0 && !complete(out)) return out;
    }
    for (; position < bytes.size(); ++position) {
        const auto byte = static_cast<unsigned char>(bytes[position]);
        if (!underway) {
            underway = true;
            message.clear();
        }
        if (expected == 0) {
            expected = static_cast<int8_t>(byte);
            if (expected == 127) {
                lastPacket = false;
                expected = 126;
            } else if (expected >= 1) {
                lastPacket = true;
            } else {
                fail(out, 3);
                return out;
            }
        } else if (expected == 1 && lastPacket) {
            message += contentUnit(byte);
            if (static_cast<int64_t>(message.size()) > limit) {
                fail(out, 1);
                return out;
            }
            if (!complete(out)) return out;
            expected = 0;
        } else {
            message += contentUnit(byte);
            --expected;
        }
        if (underway && static_cast<int64_t>(message.size()) > limit) {
            fail(out, 1);
            return out;
        }
    }
    return out;
}

}  // namespace systest
