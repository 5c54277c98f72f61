// WireDeframer: turns the bytes read from one connection back into message texts, keeping the partial
// message between reads. It follows the receiving rules of the game protocol: a message completes with its
// final chunk, must un-escape and begin with "<msg ", and is refused when its escaped text grows past the
// limit; a refused input yields the text of an "invalid" message with error 1, 2 or 3 and the rest of that
// read is dropped.
//
// One object per connection, used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace systest {

class WireDeframer {
  public:
    explicit WireDeframer(int64_t limit = 1048576) : limit(limit) {}

    // The messages completed by these bytes, in order (empty when none completed).
    std::vector<std::string> decode(std::string_view bytes);

    // True while a message is partly received.
    bool isPartial() const { return underway; }

  private:
    bool complete(std::vector<std::string>& out);
    void fail(std::vector<std::string>& out, int error);

    int64_t limit;
    std::string message;  // the bytes of the message under way, as received
    bool underway = false;
    bool lastPacket = false;
    int32_t expected = 0;
};

}  // namespace systest
