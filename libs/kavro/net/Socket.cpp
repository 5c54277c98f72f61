/*
 * Carries the state and queueing that sockets share: send puts a text into a bounded queue, and
 * pump, called repeatedly by the thread serving the connection, takes one text, frames it, writes
 * it block by block and reads what has arrived. Results leave as events through postEvent.
 * dataGuard covers the queue and its byte count, fieldGuard the host and the handler, while the
 * status changes by atomic exchange. disconnect merely marks the socket and closes nothing itself.
 */
#include "kavro/net/Socket.h"

#include <algorithm>

#include "kavro/net/SocketEvent.h"
#include "kavro/util/Debugger.h"
#include "kavro/util/EventDispatcher.h"

namespace kavro::net {

namespace {
// One value for all sockets of the process; pump reads it at each write, so a change takes effect
// at the next block. No other data hangs on it, so relaxed order is enough.
std::atomic<int32_t> BLOCK_SIZE{Socket::MIN_BLOCK_SIZE};
}  // namespace

thread_local std::vector<Socket::HeldEvent>* Socket::heldEvents = nullptr;

int32_t Socket::getBlockSize() {
    return BLOCK_SIZE.load(std::memory_order_relaxed);
}

void Socket::setBlockSize(int32_t size) {
    if (size >= MIN_BLOCK_SIZE && size <= MAX_BLOCK_SIZE) BLOCK_SIZE.store(size, std::memory_order_relaxed);
}

Socket::Socket(util::EventDispatcher& dispatcher, SocketListener* listener, int32_t size, bool dropsOldest)
    : dispatcher(dispatcher), listener(listener), protocol(size), dropsOldest(dropsOldest) {}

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

int64_t Socket::getOutputBound() const {
    // The 64-bit factor matters: at the largest message limit, 16 * 1073741824 = 17179869184 does
    // not fit in 32 bits. The default limit 1048576 gives 16777216, unless MIN_OUTPUT_BOUND is
    // higher.
    return std::max(MIN_OUTPUT_BOUND, int64_t{16} * protocol.getMsgBufSize());
}

int64_t Socket::getUnsentBytes() const {
    std::lock_guard lock(dataGuard);
    // queuedBytes counts plain text; sendingBytes counts the text just taken and, once pump has
    // framed it, the framed bytes still to be written.
    return queuedBytes + sendingBytes.load(std::memory_order_relaxed);
}

void Socket::send(std::string text) {
    if (status.load() == CONNECTED) {
        enqueue(std::move(text), dropsOldest);
        return;
    }
    postEvent(SocketEvent::SEND_FAILED, std::move(text), getHost(), getPort());
}

void Socket::enqueue(std::string text, bool dropOldest) {
    const int64_t bound = getOutputBound();
    const auto size = static_cast<int64_t>(text.size());
    std::deque<std::string> dropped;  // freed after the lock is released
    bool logDrop = false;
    {
        std::lock_guard lock(dataGuard);
        const int64_t sending = sendingBytes.load(std::memory_order_relaxed);
        if (queuedBytes + size + sending <= bound) {
            queuedBytes += size;
            data.push_back(std::move(text));
            queued.fetch_add(1, std::memory_order_release);
            return;
        }
        if (dropOldest) {
            // With a bound of 100, nothing being sent and two texts of 40 queued, a new text of 30
            // would make 110: one old text goes and 70 bytes remain. A text too large to fit even
            // beside an empty queue empties the queue and is not queued either.
            while (!data.empty() && queuedBytes + size + sending > bound) {
                queuedBytes -= static_cast<int64_t>(data.front().size());
                dropped.push_back(std::move(data.front()));
                data.pop_front();
            }
            if (size + sending <= bound) {
                queuedBytes += size;
                data.push_back(std::move(text));
            }
            queued.store(data.size(), std::memory_order_release);
            // Only the first drop of a spell is logged; the flag falls again when takeQueued or
            // clearQueue leaves the queue empty.
            logDrop = !droppingOldest;
            droppingOldest = true;
        } else {
            dropped.swap(data);
            queuedBytes = 0;
            queued.store(0, std::memory_order_release);
        }
    }
    if (dropOldest) {
        if (logDrop) {
            util::Debugger::println("Broadcast queue past " + std::to_string(bound) +
                                        " bytes: the oldest broadcasts are dropped.",
                                    util::Debugger::ERROR);
        }
        return;
    }
    // The peer reads too slowly or not at all: the connection ends as if it had vanished. Only the sender
    // that moves it out of CONNECTED writes the line.
    int32_t current = CONNECTED;
    if (status.compare_exchange_strong(current, DISCONNECTING)) {
        const auto peer = getHost();
        util::Debugger::println("Connection closed, its unsent output would pass " + std::to_string(bound) +
                                    " bytes: " + (peer ? *peer : std::string("null")) + ":" +
                                    std::to_string(getPort()),
                                util::Debugger::ERROR);
    }
    disconnect();
}

namespace {

constexpr std::string_view NULL_VALUE = "null";

// The message text; body is written only when hasBody. The length is counted first, so that a long body is
// copied once, into a string of the right size, instead of again on each growth.
std::string messageText(std::string_view id, const Pairs* pairs, bool hasBody, std::string_view body) {
    constexpr std::string_view OPEN = "<msg id=\"";
    // Must mirror the appends below: 1 for the quote after the id, then either 1, the body and the
    // 6 characters of the end tag, or 2 for the self-closing end. The id ping without pairs or
    // body gives 9 + 4 + 1 + 2 = 16. Each pair adds 4 for a space, an equals sign and two quotes.
    size_t length = OPEN.size() + id.size() + 1 + (hasBody ? 1 + body.size() + 6 : 2);
    if (pairs) {
        for (const auto& [name, value] : *pairs) {
            length += name.size() + 4 + (value ? value->size() : NULL_VALUE.size());
        }
    }
    std::string text;
    text.reserve(length);
    text += OPEN;
    text += id;
    text += '"';
    if (pairs) {
        for (const auto& [name, value] : *pairs) {
            text += ' ';
            text += name;
            text += "=\"";
            text += value ? std::string_view(*value) : NULL_VALUE;
            text += '"';
        }
    }
    if (hasBody) {
        text += '>';
        text += body;
        text += "</msg>";
    } else {
        text += "/>";
    }
    return text;
}

}  // namespace

std::string Socket::buildMessage(std::string_view id, const Pairs* pairs,
                                 const std::optional<std::string>* body) {
    // A null pointer and an empty optional both give the self-closing form; an optional holding an
    // empty string gives a start and an end tag with nothing between.
    const bool hasBody = body && *body;
    return messageText(id, pairs, hasBody, hasBody ? std::string_view(**body) : std::string_view());
}

std::string Socket::buildMessage(std::string_view id, const Pairs* pairs, std::string_view body) {
    return messageText(id, pairs, true, body);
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
        // A failed exchange reloads current, so the loop tries again after a spurious failure or a
        // step from CONNECTING to CONNECTED, and stops as soon as another thread has begun or
        // finished closing. A DISCONNECTED socket is therefore never moved back to DISCONNECTING.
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
    auto event = std::make_shared<SocketEvent>(id, weak_from_this().lock(), listener, std::move(data),
                                               std::move(host), port);
    // While a thread works on a slice of a shared pass, the event waits in the slice's list
    // together with its dispatcher until postHeld hands it on; otherwise it goes out at once.
    if (heldEvents) {
        heldEvents->push_back({&dispatcher, std::move(event)});
    } else {
        dispatcher.addEvent(std::move(event));
    }
}

// Acts on the calling thread only. The list must outlive the holding, and a call with null has to
// end it before the thread goes on to other work.
void Socket::holdEvents(std::vector<HeldEvent>* into) {
    heldEvents = into;
}

void Socket::postHeld(std::vector<HeldEvent>& events) {
    for (HeldEvent& held : events) held.dispatcher->addEvent(std::move(held.event));
    events.clear();
}

std::optional<std::string> Socket::takeQueued() {
    if (!hasQueued()) return std::nullopt;
    std::lock_guard lock(dataGuard);
    if (data.empty()) return std::nullopt;
    std::string text = std::move(data.front());
    data.pop_front();
    queuedBytes -= static_cast<int64_t>(text.size());
    // It counts as being written from here on: framed by the caller, its framed rest replaces this.
    sendingBytes.store(static_cast<int64_t>(text.size()), std::memory_order_relaxed);
    if (data.empty()) droppingOldest = false;
    queued.fetch_sub(1, std::memory_order_release);
    return text;
}

void Socket::releaseTaken() {
    sendingBytes.store(0, std::memory_order_relaxed);
}

void Socket::clearQueue() {
    std::deque<std::string> dropped;
    {
        std::lock_guard lock(dataGuard);
        dropped.swap(data);
        queuedBytes = 0;
        droppingOldest = false;
        queued.store(0, std::memory_order_release);
        sendingBytes.store(0, std::memory_order_relaxed);
    }
}

// Each call takes at most one text, writes at most one block and reads at most once, so one busy
// peer gets only its share of the thread's time. True tells the caller that a text was under way
// or bytes arrived.
bool Socket::pump(Channel& channel, SendState& sending, uint8_t* buffer, bool mayRead) {
    bool active = false;
    if (!sending.text) {
        if (auto text = takeQueued()) {
            textTaken();
            sending.framed = protocol.encode(*text);
            sending.text = std::move(text);
            sending.bytesSent = 0;
            // The framed size replaces the plain one: 300 characters that need no escaping become
            // chunks of 126, 126 and 48 with one header byte each, 303 bytes in all.
            sendingBytes.store(static_cast<int64_t>(sending.framed.size()), std::memory_order_relaxed);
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
            // write may take fewer bytes than offered; bytesSent keeps the place and the rest goes
            // out in later calls.
            sending.bytesSent += written.count;
            sendingBytes.store(static_cast<int64_t>(sending.framed.size() - sending.bytesSent),
                               std::memory_order_relaxed);
            if (util::Debugger::isShown(util::Debugger::FLOOD)) {
                util::Debugger::println(
                    "Bytes sent = " + std::to_string(sending.bytesSent) +
                        ", remaining = " + std::to_string(sending.framed.size() - sending.bytesSent),
                    util::Debugger::FLOOD);
            }
            if (sending.bytesSent == sending.framed.size()) {
                // The event carries the original text, not the framed bytes. Assigning a fresh
                // string to framed, rather than clearing it, lets go of the memory a long message
                // needed.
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
            // decode gives nothing while a message is still incomplete; what has arrived of it
            // stays in protocol until the next read.
            if (auto texts = protocol.decode(buffer, received.count)) {
                const auto from = getHost();
                const int32_t at = getPort();
                for (auto& text : *texts) postEvent(SocketEvent::DATA_RECEIVED, std::move(text), from, at);
            }
            break;
        }
        // When the peer ends the stream in an orderly way no RECEIVE_FAILED is posted; the socket
        // is just marked for closing.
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
