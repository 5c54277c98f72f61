// Protocol: the chunked framing of message texts on a TCP connection.
//
// encode() escapes a whole message text once more with XMLTree::addEntities and cuts it into chunks of at
// most 126 characters, each preceded by one header byte: 127 when another chunk follows, else the length of
// the final chunk. decode() takes the bytes of one read and returns the message texts they complete,
// reassembling across reads; a malformed stream yields an "invalid" message text (error 1: too long, 2: not a
// message, 3: bad chunk header) and the rest of that read is dropped.
//
// Each connection owns its own Protocol because reassembly keeps state between reads. A Protocol takes no
// lock: only the thread that drives its connection (the network thread, or a client socket's own thread) may
// call it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::net {

class Protocol {
  public:
    static constexpr int32_t MIN_MSG_BUF_SIZE = 1024;
    static constexpr int32_t MAX_MSG_BUF_SIZE = 1073741824;
    static constexpr int32_t MIN_SLEEP_TIME = 1;
    static constexpr int32_t MAX_SLEEP_TIME = 50;
    static constexpr int32_t DEFAULT_MSG_BUF_SIZE = 1048576;

    Protocol();
    // The message limit is size when it lies in MIN_MSG_BUF_SIZE..MAX_MSG_BUF_SIZE, else 1048576.
    explicit Protocol(int32_t size);

    // The framed bytes of a text; an empty text gives no bytes. Content bytes are 0..127, headers 1..127.
    std::string encode(std::string_view text) const;

    // The message texts (UTF-8) completed by the bytes of one read, in order, or none when no text completed.
    std::optional<std::vector<std::string>> decode(const uint8_t* bytes, size_t count);
    std::optional<std::vector<std::string>> decode(std::string_view bytes);

    int32_t getMinMsgBufSize() const { return MIN_MSG_BUF_SIZE; }
    int32_t getMaxMsgBufSize() const { return MAX_MSG_BUF_SIZE; }
    int32_t getMsgBufSize() const { return msgBufSize; }
    int32_t getBufferSize() const { return bufferSize; }
    int32_t getMinSleepTime() const { return MIN_SLEEP_TIME; }
    int32_t getMaxSleepTime() const { return MAX_SLEEP_TIME; }
    int32_t getSleepTime() const { return sleepTime; }
    // Accepted only in MIN_SLEEP_TIME..MAX_SLEEP_TIME; anything else is ignored.
    void setSleepTime(int32_t time);

  private:
    // Appends the error text, forgets the message under way and tells decode to return at once.
    void fail(std::vector<std::string>& result, int error);
    // Un-escapes the finished message; false when it is not a message (error 2).
    bool complete(std::vector<std::string>& result);

    int32_t msgBufSize;
    int32_t bufferSize = 8192;
    int32_t sleepTime = MAX_SLEEP_TIME;
    // The message under way as raw received bytes, one byte per character, so the limit counts characters.
    std::optional<std::string> message;
    bool lastPacket = false;
    int32_t expected = 0;
};

}  // namespace kavro::net
