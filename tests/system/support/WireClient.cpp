/*
 * Turns a non-blocking connection into blocking calls with time limits. Received texts collect in
 * inbox, even while a write is still under way, and are handed out from there in order. receive
 * puts relayed chat aside in chat, so request can take the next other message as its answer. Loops
 * measure against one deadline, so several waits together keep to the caller's limit.
 */
#include "WireClient.h"

#include <poll.h>

#include <chrono>

#include "WireFraming.h"

namespace systest {

namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never negative, because poll would take a negative limit as waiting forever.
    return left > 0 ? static_cast<int>(left) : 0;
}

bool isRelayedChat(const WireMessage& message) {
    // A broadcast without either attribute is not chat and reaches the caller like any reply.
    return message.id() == "broadcast" && (message.has("source") || message.has("crier"));
}

}  // namespace

bool WireClient::connect(int port, int timeoutMs) {
    // Texts of the previous connection must not be taken for replies on this one; chat and drained
    // are kept.
    inbox.clear();
    if (!connection.open(port)) return false;
    pollfd entry{connection.fd(), POLLOUT, 0};
    // A writable socket only means that the attempt is over; finishConnect below tells whether it
    // succeeded.
    if (::poll(&entry, 1, timeoutMs) != 1) {
        connection.close();
        return false;
    }
    if (!connection.finishConnect()) {
        connection.close();
        return false;
    }
    return true;
}

bool WireClient::sendRaw(std::string_view bytes, int timeoutMs) {
    return write(bytes, timeoutMs, true);
}

bool WireClient::sendWithoutReading(std::string_view text, int timeoutMs) {
    return write(WireFraming::frame(text), timeoutMs, false);
}

bool WireClient::write(std::string_view bytes, int timeoutMs, bool readMeanwhile) {
    if (!connection.isOpen()) return false;
    connection.queueBytes(bytes);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (connection.hasOutgoing()) {
        if (!connection.flush()) return false;
        if (!connection.hasOutgoing()) break;
        pollfd entry{connection.fd(), POLLOUT, 0};
        const int left = remainingMs(deadline);
        // A poll that times out returns 0, not an error; the next round then finds no time left
        // and fails.
        if (left == 0 || ::poll(&entry, 1, left) < 0) return false;
        // Keep reading while the server's replies pile up, so neither side stalls on a full buffer.
        if (readMeanwhile) {
            for (auto& text : connection.receive()) inbox.push_back(std::move(text));
        }
    }
    return true;
}

bool WireClient::send(std::string_view text, int timeoutMs) {
    return sendRaw(WireFraming::frame(text), timeoutMs);
}

bool WireClient::pump(int timeoutMs) {
    if (!connection.isOpen() || connection.isClosed()) return false;
    pollfd entry{connection.fd(), POLLIN, 0};
    if (::poll(&entry, 1, timeoutMs) != 1) return false;
    for (auto& text : connection.receive()) inbox.push_back(std::move(text));
    return true;
}

std::optional<WireMessage> WireClient::receiveAny(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (inbox.empty()) {
        // Bytes can arrive without completing a text, so the loop goes on until one is queued.
        // Texts already queued are still delivered after the connection has closed.
        if (connection.isClosed() || !pump(remainingMs(deadline))) {
            if (inbox.empty()) return std::nullopt;
        }
    }
    std::string text = std::move(inbox.front());
    inbox.pop_front();
    auto message = WireMessage::parse(text);
    if (!message) {
        // A text that cannot be parsed is returned with only its raw text set, so the caller can
        // tell it from a timeout, which is absent.
        WireMessage unreadable;
        unreadable.text = std::move(text);
        return unreadable;
    }
    return message;
}

std::optional<WireMessage> WireClient::receive(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        // Each chat message uses up part of the same limit, so steady chat cannot extend the wait.
        auto message = receiveAny(remainingMs(deadline));
        if (!message || !isRelayedChat(*message)) return message;
        chat.push_back(std::move(*message));
    }
}

std::optional<WireMessage> WireClient::request(std::string_view text, int timeoutMs) {
    if (!send(text, timeoutMs)) return std::nullopt;
    // The limit applies to sending and receiving separately, so 10000 can take about 20 seconds.
    // The reply is not matched to the request; GamePlayer::call checks its id.
    return receive(timeoutMs);
}

bool WireClient::waitClosed(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!connection.isClosed()) {
        if (!connection.isOpen()) return true;
        const int left = remainingMs(deadline);
        if (left == 0) return false;
        pump(left);
    }
    // Unread texts move to drained, so a test can still inspect what came before the close while
    // inbox ends up empty.
    while (!inbox.empty()) {
        drained.push_back(std::move(inbox.front()));
        inbox.pop_front();
    }
    return true;
}

}  // namespace systest
