/*
 * Carries one socket outcome to its listener: the constructor fixes all the fields, and deliver
 * hands the event itself to the listener, or does nothing when there is none.
 */
#include "kavro/net/SocketEvent.h"

#include "kavro/net/Socket.h"
#include "kavro/net/SocketListener.h"

namespace kavro::net {

// The base class is initialised first, so source.get() reads the pointer before the move into the
// socket member empties it.
SocketEvent::SocketEvent(int32_t id, std::shared_ptr<Socket> source, SocketListener* target,
                         std::optional<std::string> data, std::optional<std::string> host, int32_t port)
    : util::Event(id, source.get(), target, 0),
      socket(std::move(source)),
      listener(target),
      data(std::move(data)),
      host(std::move(host)),
      port(port) {}

const char* SocketEvent::idName(int32_t id) {
    static constexpr const char* NAMES[] = {
        "UNKNOWN_EVENT", "INVALID_PORT",  "UNKNOWN_HOST",   "CONNECT_FAILED", "LISTEN_FAILED",
        "ACCEPT_FAILED", "SEND_FAILED",   "RECEIVE_FAILED", "CONNECTED",      "DISCONNECTED",
        "DATA_SENT",     "DATA_RECEIVED", "INVALID_PACKET"};
    // The names stand in the order of the id constants, so a new id needs its name at the same
    // index; -1 or 13 gives UNKNOWN_EVENT.
    return id >= 0 && id <= INVALID_PACKET ? NAMES[id] : NAMES[0];
}

std::string SocketEvent::toString() const {
    std::string text = "SocketEvent (id=";
    text += idName(getID());
    text += ", data=[";
    text += data ? *data : "null";
    text += "], source=[";
    if (!socket) {
        text += LOCAL_HOST;
        text += ":null";
    } else {
        text += host ? *host : LOCAL_HOST;
        text += ':';
        text += std::to_string(port);
    }
    text += "])";
    return text;
}

void SocketEvent::deliver() const {
    if (listener) listener->handleSocketEvent(self<SocketEvent>());
}

}  // namespace kavro::net
