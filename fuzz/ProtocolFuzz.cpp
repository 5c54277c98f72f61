// Fuzz target for the message framing: an arbitrary byte stream, cut into reads at arbitrary points, goes
// into a Protocol. Input layout: the first byte picks the message limit (odd: 1024, even: the default); then
// repeated records of one length byte n and up to n + 1 bytes of stream, so the fuzzer controls both content
// and cuts. Checks: no crash, hang or leak; every text returned is a message ("<msg "); a message that
// arrives intact frames again to the same text; with no error anywhere, the cuts do not change what is
// delivered.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kavro/net/Protocol.h"

using kavro::net::Protocol;

namespace {

bool isInvalid(const std::string& text) {
    return text.rfind("<msg id=\"invalid\" error=\"", 0) == 0;
}

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int32_t limit = (data[0] & 1) ? 1024 : Protocol::DEFAULT_MSG_BUF_SIZE;
    Protocol cut(limit);
    std::string stream;
    std::vector<std::string> texts;
    bool anyError = false;
    size_t pos = 1;
    while (pos < size) {
        const size_t length = std::min<size_t>(static_cast<size_t>(data[pos]) + 1, size - pos - 1);
        ++pos;
        if (length == 0) break;
        stream.append(reinterpret_cast<const char*>(data + pos), length);
        if (auto result = cut.decode(data + pos, length)) {
            check(!result->empty());
            for (auto& text : *result) {
                check(text.rfind("<msg ", 0) == 0);
                if (isInvalid(text)) anyError = true;
                texts.push_back(std::move(text));
            }
        }
        pos += length;
    }

    for (const auto& text : texts) {
        if (isInvalid(text)) continue;
        // Escaping again may outgrow the receiving limit (a high byte comes back as a reference), so no limit
        // here.
        Protocol again(Protocol::MAX_MSG_BUF_SIZE);
        auto result = again.decode(again.encode(text));
        check(result && result->size() == 1 && (*result)[0] == text);
    }

    if (!anyError && !stream.empty()) {
        Protocol whole(limit);
        auto result = whole.decode(stream);
        const std::vector<std::string> all = result ? *result : std::vector<std::string>{};
        check(all == texts);
    }
    return 0;
}
