// SocketEvent: one outcome of a socket (connected, data sent or received, a failure, closed), posted with
// delay 0 to the socket's EventDispatcher and delivered to its SocketListener on the dispatcher thread.
//
// Immutable after construction, so any thread may read it. The event shares ownership of the socket that
// raised it (getSocket), so a connection stays valid for the listener after the network thread has dropped
// it; getSource() is the identity of that socket as a const Socket* (compare it with static_cast<const
// Socket*>(s) or compare getSocket() with the socket held). The listener is not owned.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kavro/util/Event.h"

namespace kavro::net {

class Socket;
class SocketListener;

class SocketEvent : public util::Event {
  public:
    static constexpr int32_t UNKNOWN_EVENT = 0;
    static constexpr int32_t INVALID_PORT = 1;
    static constexpr int32_t UNKNOWN_HOST = 2;
    static constexpr int32_t CONNECT_FAILED = 3;
    static constexpr int32_t LISTEN_FAILED = 4;
    static constexpr int32_t ACCEPT_FAILED = 5;
    static constexpr int32_t SEND_FAILED = 6;
    static constexpr int32_t RECEIVE_FAILED = 7;
    static constexpr int32_t CONNECTED = 8;
    static constexpr int32_t DISCONNECTED = 9;
    static constexpr int32_t DATA_SENT = 10;
    static constexpr int32_t DATA_RECEIVED = 11;
    static constexpr int32_t INVALID_PACKET = 12;

    // The word that stands for the local machine in toString when an event has no host.
    static constexpr const char* LOCAL_HOST = "localhost";

    SocketEvent(int32_t id, std::shared_ptr<Socket> source, SocketListener* target,
                std::optional<std::string> data, std::optional<std::string> host, int32_t port);

    // "SocketEvent (id=NAME, data=[data], source=[host:port])"; a null host shows LOCAL_HOST, a missing
    // source shows LOCAL_HOST and null, a null data shows null.
    virtual std::string toString() const;
    virtual const std::optional<std::string>& getData() const { return data; }
    virtual const std::optional<std::string>& getHost() const { return host; }
    virtual int32_t getPort() const { return port; }

    const std::shared_ptr<Socket>& getSocket() const { return socket; }
    // The constant's name of an id ("DATA_RECEIVED"), or "UNKNOWN_EVENT" for any other number.
    static const char* idName(int32_t id);

  protected:
    void deliver() const override;

  private:
    const std::shared_ptr<Socket> socket;
    SocketListener* const listener;
    const std::optional<std::string> data;
    const std::optional<std::string> host;
    const int32_t port;
};

}  // namespace kavro::net
