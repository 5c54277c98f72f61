/*
 * Runs an outgoing connection on a thread of its own. connect checks its arguments, opens the
 * channel and sets CONNECTING before it starts the thread; run then waits for the connection,
 * pumps data while CONNECTED, and clears up once the status has moved on. The atomic status is how
 * the threads tell each other what to do, while connectGuard keeps two connects from replacing the
 * channel and thread together.
 */
#include "kavro/net/ClientSocket.h"

#include <vector>

#include "kavro/net/SocketEvent.h"
#include "kavro/util/Debugger.h"
#include "kavro/util/InterruptedException.h"
#include "kavro/util/Thread.h"

namespace kavro::net {

ClientSocket::ClientSocket(util::EventDispatcher& dispatcher, SocketListener* listener)
    : ClientSocket(dispatcher, listener, Protocol::DEFAULT_MSG_BUF_SIZE) {}

ClientSocket::ClientSocket(util::EventDispatcher& dispatcher, SocketListener* listener, int32_t size)
    : Socket(dispatcher, listener, size) {}

ClientSocket::~ClientSocket() {
    std::lock_guard lock(connectGuard);
    if (thread.joinable()) {
        // The thread holds a share of this object, so the last share may be dropped on that very
        // thread, which cannot join itself.
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
}

std::string ClientSocket::toString() const {
    return Socket::toString();
}

void ClientSocket::setConnector(Connector replacement) {
    std::lock_guard lock(connectGuard);
    connector = std::move(replacement);
}

void ClientSocket::connect(const std::optional<std::string>& host, int32_t portAsked) {
    if (status.load() != DISCONNECTED) return;
    if (!host) {
        postEvent(SocketEvent::UNKNOWN_HOST, std::nullopt, std::nullopt, portAsked);
        return;
    }
    if (portAsked < 0 || portAsked > 65535) {
        postEvent(SocketEvent::INVALID_PORT, std::nullopt, host, portAsked);
        return;
    }
    // Null when no shared_ptr owns this object; no channel is opened then and the call ends in
    // CONNECT_FAILED.
    auto self = std::static_pointer_cast<ClientSocket>(weak_from_this().lock());
    std::lock_guard lock(connectGuard);
    // Checked again under the lock, since another connect may have got through while this one
    // waited.
    if (status.load() != DISCONNECTED) return;
    Channel opened;
    if (self) opened = connector ? connector(*host, portAsked) : Channel::openConnecting(*host, portAsked);
    if (!opened.isOpen()) {
        postEvent(SocketEvent::CONNECT_FAILED, std::nullopt, host, portAsked);
        return;
    }
    // The previous thread has published DISCONNECTED; let it finish before its members are reused.
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
    channel = std::move(opened);
    // A connection that died in the middle of a message must not corrupt the first message of the next one.
    protocol = Protocol(protocol.getMsgBufSize());
    setHost(host);
    port.store(portAsked);
    // Must be set before the thread starts: run would otherwise skip both loops and go straight to
    // clearing up.
    status.store(CONNECTING);
    // The captured share keeps the object alive during run; releasing it may run the destructor on
    // this thread.
    thread = std::thread([self]() mutable {
        self->run();
        self.reset();
    });
}

void ClientSocket::sleepFor(int32_t ms) {
    lastSleep.store(ms);
    try {
        util::Thread::sleep(ms);
    } catch (const util::InterruptedException&) {
        disconnect();
    }
}

void ClientSocket::run() {
    util::Debugger::println("ClientSocket thread started.", util::Debugger::DEBUG);
    // Read once, so the pauses keep their base length for the whole run.
    const int32_t sleepTime = protocol.getSleepTime();
    SendState sending;
    std::vector<uint8_t> buffer(static_cast<size_t>(protocol.getBufferSize()));

    while (status.load() == CONNECTING) {
        const Channel::Result done = channel.finishConnect();
        if (done.status == Channel::Status::OK) {
            int32_t expected = CONNECTING;
            // Only CONNECTING may turn into CONNECTED. A plain store would overwrite a disconnect
            // made by another thread in the meantime.
            if (status.compare_exchange_strong(expected, CONNECTED)) {
                postEvent(SocketEvent::CONNECTED, std::nullopt, getHost(), port.load());
            }
        } else if (done.status == Channel::Status::FAILED) {
            postEvent(SocketEvent::CONNECT_FAILED, std::nullopt, getHost(), port.load());
            disconnect();
        }
        sleepFor(sleepTime);
    }

    while (status.load() == CONNECTED) {
        const bool active = pump(channel, sending, buffer.data(), true);
        passCount.fetch_add(1);
        // An idle connection is looked at less often, which saves wake-ups but can delay the next
        // text by the longer sleep.
        sleepFor(active ? sleepTime : 5 * sleepTime);
    }

    channel.close();
    clearQueue();
    // Copied before the reset so that the DISCONNECTED event can still name the peer.
    const std::optional<std::string> oldHost = getHost();
    const int32_t oldPort = port.load();
    setHost(std::nullopt);
    port.store(-1);
    // Everything is reset before the status says DISCONNECTED, so a connect that follows at once keeps its
    // values.
    status.store(DISCONNECTED);
    // Posted after the status change, so a listener that answers with connect passes its
    // DISCONNECTED check.
    postEvent(SocketEvent::DISCONNECTED, std::nullopt, oldHost, oldPort);
    util::Debugger::println("ClientSocket thread stopped.", util::Debugger::DEBUG);
}

}  // namespace kavro::net
