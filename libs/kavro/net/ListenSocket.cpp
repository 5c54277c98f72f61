/*
 * Drives one accepted connection from the server's network passes. Other threads only queue text
 * or change the status and then call the server's attention; proceed does the socket work and the
 * closing.
 */
#include "kavro/net/ListenSocket.h"

#include <cassert>

#include "kavro/net/ServerSocket.h"
#include "kavro/net/SocketEvent.h"

namespace kavro::net {

ListenSocket::ListenSocket(Channel channel, const std::shared_ptr<ServerSocket>& socket)
    : ListenSocket(std::move(channel), socket, Protocol::DEFAULT_MSG_BUF_SIZE) {}

// socket must not be null, as its dispatcher and listener are read here.
ListenSocket::ListenSocket(Channel channel, const std::shared_ptr<ServerSocket>& socket, int32_t size)
    : Socket(socket->dispatcher, socket->listener, size),
      channel(std::move(channel)),
      socket(socket),
      owner(socket.get()) {
    std::string peerHost;
    int32_t peerPort = -1;
    // Uses this->channel because the parameter of the same name has been moved from.
    if (this->channel.getPeer(peerHost, peerPort)) {
        setHost(std::move(peerHost));
        port.store(peerPort);
    }
    status.store(CONNECTED);
}

ListenSocket::~ListenSocket() = default;

std::string ListenSocket::toString() const {
    return Socket::toString();
}

void ListenSocket::send(std::string text) {
    // Queued before the server is told, so the pass that follows finds the text.
    Socket::send(std::move(text));
    callAttention();
}

void ListenSocket::disconnect() {
    Socket::disconnect();
    callAttention();
}

void ListenSocket::callAttention() {
    if (auto server = socket.lock()) server->notice(sequence);
}

// Outgoing text and a pending close bring no incoming data, so readability alone would not show
// them.
bool ListenSocket::needsAttention() const {
    return sending.text.has_value() || hasQueued() || status.load() != CONNECTED;
}

const Channel& ListenSocket::getChannel() const {
    return channel;
}

std::shared_ptr<ServerSocket> ListenSocket::getSocket() const {
    return socket.lock();
}

bool ListenSocket::proceed() {
    assert(owner->isNetworkThread() && "ListenSocket::proceed runs on the network thread");
    switch (status.load()) {
        case DISCONNECTING: {
            channel.close();
            clearQueue();
            // Drops a half-sent text, which would otherwise keep needsAttention true.
            sending = SendState();
            const std::optional<std::string> oldHost = getHost();
            const int32_t oldPort = port.load();
            setHost(std::nullopt);
            port.store(-1);
            status.store(DISCONNECTED);
            postEvent(SocketEvent::DISCONNECTED, std::nullopt, oldHost, oldPort);
            return true;
        }
        case CONNECTED:
            // Reads only when the owner reports the channel readable; writing is tried in either
            // case.
            pump(channel, sending, owner->receiveBuffer(), owner->isReadable(*this));
            return false;
        // A connection already DISCONNECTED does nothing, so its event is not posted twice.
        default:
            return false;
    }
}

void ListenSocket::textTaken() {
    if (owner->takeGate) owner->takeGate();
}

}  // namespace kavro::net
