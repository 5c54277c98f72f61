#include "kavro/net/Socket.h"

#include "kavro/net/SocketEvent.h"
#include "kavro/util/Debugger.h"
#include "kavro/util/EventDispatcher.h"

namespace kavro::net {

namespace {
std::atomic<int32_t> BLOCK_SIZE{Socket::MIN_BLOCK_SIZE};
}

int32_t Socket::getBlockSize() {
    return BLOCK_SIZE.load(std::memory_order_relaxed);
}

void Socket::setBlockSize(int32_t size) {
    if (size >= MIN_BLOCK_SIZE && size <= MAX_BLOCK_SIZE) BLOCK_SIZE.store(size, std::memory_order_relaxed);
}

Socket::Socket(util::EventDispatcher& dispatcher, SocketListener* listener, int32_t size)
    : dispatcher(dispatcher), listener(listener), protocol(size) {}

Socket::~Socket() = default;

bool Socket::isConnected() const {
    return status.load() == CONNECTED;
}

int32_t Socket::getPort() const {
    return port.load();
}

std::optional<std::string> Socket::getHost() const {
    std::lock_guard lock(fieldGuard);
    return host;
}

void Socket::setHost(std::optional<std::string> value) {
    std::lock_guard lock(fieldGuard);
    host = std::move(value);
}

void Socket::send(std::string text) {
    if (status.load() == CONNECTED) {
        std::lock_guard lock(dataGuard);
        data.push_back(std::move(text));
        queued.fetch_add(1, std::memory_order_release);
        return;
    }
    postEvent(SocketEvent::SEND_FAILED, std::move(text), getHost(), getPort());
}

std::string Socket::buildMessage(std::string_view id, const Pairs* pairs,
                                 const std::optional<std::string>* body) {
    std::string text = "<msg id=\"";
    text += id;
    text += '"';
    if (pairs) {
        for (const auto& [name, value] : *pairs) {
            text += ' ';
            text += name;
            text += "=\"";
            text += value ? *value : "null";
            text += '"';
        }
    }
    if (body && *body) {
        text += '>';
        text += **body;
        text += "</msg>";
    } else {
        text += "/>";
    }
    return text;
}

void Socket::sendMessage(std::string_view id) {
    send(buildMessage(id, nullptr, nullptr));
}

void Socket::sendMessage(std::string_view id, const Pairs& pairs) {
    send(buildMessage(id, &pairs, nullptr));
}

void Socket::sendMessage(std::string_view id, const Pairs& pairs, const std::optional<std::string>& body) {
    send(buildMessage(id, &pairs, &body));
}

void Socket::disconnect() {
    int32_t current = status.load();
    while (current == CONNECTING || current == CONNECTED) {
        if (status.compare_exchange_weak(current, DISCONNECTING)) return;
    }
}

void Socket::setSocketHandler(std::shared_ptr<void> handler) {
    std::lock_guard lock(fieldGuard);
    socketHandler = std::move(handler);
}

std::shared_ptr<void> Socket::getSocketHandler() const {
    std::lock_guard lock(fieldGuard);
    return socketHandler;
}

std::string Socket::toString() const {
    const auto current = getHost();
    return "[host=" + (current ? *current : std::string("null")) + ", port=" + std::to_string(getPort()) +
           ", status=" + std::to_string(getStatus()) + "]";
}

void Socket::postEvent(int32_t id, std::optional<std::string> data, std::optional<std::string> host,
                       int32_t port) {
    dispatcher.addEvent(std::make_shared<SocketEvent>(id, weak_from_this().lock(), listener, std::move(data),
                                                      std::move(host), port));
}

std::optional<std::string> Socket::takeQueued() {
    if (!hasQueued()) return std::nullopt;
    std::lock_guard lock(dataGuard);
    if (data.empty()) return std::nullopt;
    std::string text = std::move(data.front());
    data.pop_front();
    queued.fetch_sub(1, std::memory_order_release);
    return text;
}

void Socket::clearQueue() {
    std::deque<std::string> dropped;
    {
        std::lock_guard lock(dataGuard);
        dropped.swap(data);
        queued.store(0, std::memory_order_release);
    }
}

bool Socket::pump(Channel& channel, SendState& sending, uint8_t* buffer, bool mayRead) {
    bool active = false;
    if (!sending.text) {
        if (auto text = takeQueued()) {
            sending.framed = protocol.encode(*text);
            sending.text = std::move(text);
            sending.bytesSent = 0;
            active = true;
        }
    }
    if (sending.text) {
        active = true;
        const size_t remaining = sending.framed.size() - sending.bytesSent;
        const size_t block = std::min(remaining, static_cast<size_t>(getBlockSize()));
        const Channel::Result written = channel.write(sending.framed.data() + sending.bytesSent, block);
        if (written.status == Channel::Status::FAILED) {
            postEvent(SocketEvent::SEND_FAILED, std::nullopt, getHost(), getPort());
            disconnect();
        } else {
            sending.bytesSent += written.count;
            if (util::Debugger::isShown(util::Debugger::FLOOD)) {
                util::Debugger::println(
                    "Bytes sent = " + std::to_string(sending.bytesSent) +
                        ", remaining = " + std::to_string(sending.framed.size() - sending.bytesSent),
                    util::Debugger::FLOOD);
            }
            if (sending.bytesSent == sending.framed.size()) {
                std::optional<std::string> text = std::move(sending.text);
                sending.text.reset();
                sending.framed = std::string();
                sending.bytesSent = 0;
                postEvent(SocketEvent::DATA_SENT, std::move(text), getHost(), getPort());
            }
        }
    }
    if (!mayRead) return active;
    const Channel::Result received = channel.read(buffer, static_cast<size_t>(protocol.getBufferSize()));
    switch (received.status) {
        case Channel::Status::OK: {
            active = true;
            if (auto texts = protocol.decode(buffer, received.count)) {
                const auto from = getHost();
                const int32_t at = getPort();
                for (auto& text : *texts) postEvent(SocketEvent::DATA_RECEIVED, std::move(text), from, at);
            }
            break;
        }
        case Channel::Status::END:
            disconnect();
            break;
        case Channel::Status::FAILED:
            postEvent(SocketEvent::RECEIVE_FAILED, std::nullopt, getHost(), getPort());
            disconnect();
            break;
        case Channel::Status::WOULD_BLOCK:
            break;
    }
    return active;
}

}  // namespace kavro::net
