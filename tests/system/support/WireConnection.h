// WireConnection: one non-blocking TCP connection to the game server on loopback, with its outgoing bytes
// and its deframer. It never blocks: the owner waits for readiness (poll, epoll) and calls flush when the
// socket is writable and receive when it is readable. The load program holds thousands of them under one
// epoll set; WireClient wraps one for blocking use in tests.
//
// Owns its socket (closed by the destructor). Used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "WireDeframer.h"

namespace systest {

class WireConnection {
  public:
    WireConnection() = default;
    ~WireConnection();
    WireConnection(const WireConnection&) = delete;
    WireConnection& operator=(const WireConnection&) = delete;
    WireConnection(WireConnection&& other) noexcept;
    WireConnection& operator=(WireConnection&& other) noexcept;

    // Starts a non-blocking connect to 127.0.0.1:port. False when no socket could be made.
    bool open(int port);
    // After the socket became writable: true when the connect succeeded.
    bool finishConnect();

    void queueBytes(std::string_view bytes) { outgoing.append(bytes); }
    void queueMessage(std::string_view text);
    bool hasOutgoing() const { return sent < outgoing.size(); }
    // Writes what the socket takes now. False on a write error (the peer is gone).
    bool flush();

    // Reads what is available now and returns the completed message texts. Sets isClosed on the end of the
    // stream or an error.
    std::vector<std::string> receive();

    bool isOpen() const { return socketFd >= 0; }
    bool isClosed() const { return closedByPeer; }
    int fd() const { return socketFd; }
    uint64_t bytesReceived() const { return received; }

    void close();
    // Closes with a reset instead of an orderly end (the client vanishes).
    void abort();

  private:
    int socketFd = -1;
    std::string outgoing;
    size_t sent = 0;
    WireDeframer deframer;
    bool closedByPeer = false;
    uint64_t received = 0;
};

}  // namespace systest
