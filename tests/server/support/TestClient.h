// TestClient: a small blocking TCP client for the end-to-end tests that speaks the server's framed message
// protocol by hand: a message text is escaped as a whole once more, cut into chunks of at most 126 characters
// behind one header byte each (127: another chunk follows; 1..126: the final chunk's length).
//
// It frames and unframes with the system tests' second implementation of the wire form (systest's
// WireFraming and WireDeframer, not the library's Protocol), so the tests check the wire as a client sees it.
// Every wait is bounded (poll with a timeout); nothing sleeps for a fixed time. One thread only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "GameMessages.h"
#include "WireDeframer.h"
#include "WireFraming.h"

namespace testsupport {

// A message text as the server builds its own: <msg id="id" name="value".../> with every value escaped, or
// with a body inserted unchanged.
inline std::string msg(std::string_view id, const systest::GameMessages::Attributes& attributes = {},
                       std::optional<std::string_view> body = std::nullopt) {
    return systest::GameMessages::compose(id, attributes,
                                          body ? std::optional<std::string>(*body) : std::nullopt);
}

class TestClient {
  public:
    // The default bound of the waits below: they end as soon as what they wait for has come, so it only keeps
    // a test that fails from hanging, and it is long because a loaded machine can hold the server's threads
    // off for seconds.
    static constexpr int DEFAULT_WAIT_MS = 30000;

    explicit TestClient(int port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            fd = -1;
            return;
        }
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~TestClient() {
        if (fd >= 0) ::close(fd);
    }
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool isOpen() const { return fd >= 0; }
    bool isClosedByPeer() const { return closedByPeer; }

    // Sends raw bytes; false when the connection is gone.
    bool sendRaw(std::string_view bytes) {
        if (fd < 0) return false;
        size_t at = 0;
        while (at < bytes.size()) {
            ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            at += static_cast<size_t>(n);
        }
        return true;
    }
    bool send(std::string_view messageText) { return sendRaw(systest::WireFraming::frame(messageText)); }

    // The next whole message text (unescaped once, as the server built it), or none when nothing came within
    // the wait or the server closed the connection first.
    std::optional<std::string> receive(int waitMs = DEFAULT_WAIT_MS) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (messages.empty()) {
            if (closedByPeer || fd < 0) return std::nullopt;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            readOnce(static_cast<int>(left.count()));
        }
        std::string text = std::move(messages.front());
        messages.pop_front();
        return text;
    }

    // The next message whose text contains needle; earlier ones are dropped. None when none came in time.
    std::optional<std::string> receiveContaining(std::string_view needle, int waitMs = DEFAULT_WAIT_MS) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (true) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            auto text = receive(static_cast<int>(left.count()));
            if (!text) return std::nullopt;
            if (text->find(needle) != std::string::npos) return text;
        }
    }

    // Waits for the server to close the connection; the messages that came before stay readable. True when it
    // closed within the wait.
    bool waitClosed(int waitMs = DEFAULT_WAIT_MS) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (!closedByPeer && fd >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            readOnce(static_cast<int>(left.count()));
        }
        return true;
    }

    // True when nothing arrives and the connection stays open for the given time (used only with short waits
    // after a reply that the server sends later anyway, so it never makes a test depend on timing for
    // success).
    bool quietFor(int waitMs) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (messages.empty() && !closedByPeer) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            readOnce(static_cast<int>(left.count()));
        }
        return messages.empty() && !closedByPeer;
    }

    size_t pendingMessages() const { return messages.size(); }

  private:
    void readOnce(int waitMs) {
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, waitMs);
        if (ready <= 0) return;
        char buffer[65536];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) return;
        if (n <= 0) {
            closedByPeer = true;
            return;
        }
        for (auto& text : deframer.decode(std::string_view(buffer, static_cast<size_t>(n)))) {
            messages.push_back(std::move(text));
        }
    }

    int fd = -1;
    bool closedByPeer = false;
    // No size limit of its own: the tests read whatever the server sends.
    systest::WireDeframer deframer{std::numeric_limits<int64_t>::max()};
    std::deque<std::string> messages;
};

}  // namespace testsupport
