// WireClient: a blocking game client for tests, over one WireConnection. Every wait is bounded by a
// timeout and polls the socket, so a silent or stuck server fails a test instead of hanging it.
//
// Relayed chat ("broadcast" messages with a "source" or "crier") that arrives while a reply is awaited is
// kept aside in chat, so request/reply pairs stay in step. Used by one thread at a time.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "WireConnection.h"
#include "WireMessage.h"

namespace systest {

class WireClient {
  public:
    // Connects to 127.0.0.1:port within the timeout.
    bool connect(int port, int timeoutMs = 5000);

    // Frames and sends the whole text (or raw bytes) within the timeout. False when the peer is gone.
    bool send(std::string_view text, int timeoutMs = 5000);
    bool sendRaw(std::string_view bytes, int timeoutMs = 5000);
    // As send, but reads nothing meanwhile, as a client that never reads its replies.
    bool sendWithoutReading(std::string_view text, int timeoutMs = 5000);

    // The next message that is not relayed chat, within the timeout; absent on timeout or end of stream.
    std::optional<WireMessage> receive(int timeoutMs = 5000);
    // The next message of any kind, relayed chat included.
    std::optional<WireMessage> receiveAny(int timeoutMs = 5000);

    // send, then receive.
    std::optional<WireMessage> request(std::string_view text, int timeoutMs = 5000);

    // True when the server closes the connection within the timeout; messages that arrive before the end are
    // kept in drained.
    bool waitClosed(int timeoutMs = 5000);

    bool isClosed() const { return connection.isClosed() || !connection.isOpen(); }
    void close() { connection.close(); }
    void abort() { connection.abort(); }

    std::vector<WireMessage> chat;
    std::vector<std::string> drained;

  private:
    bool write(std::string_view bytes, int timeoutMs, bool readMeanwhile);
    bool pump(int timeoutMs);  // waits for readability and reads; false on timeout or end

    WireConnection connection;
    std::deque<std::string> inbox;
};

}  // namespace systest
