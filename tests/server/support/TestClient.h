// TestClient: a small blocking TCP client for the end-to-end tests that speaks the server's framed message
// protocol by hand: a message text is escaped as a whole once more, cut into chunks of at most 126 characters
// behind one header byte each (127: another chunk follows; 1..126: the final chunk's length).
//
// It frames and unframes on its own (not with the library's Protocol), so the tests check the wire as a
// client sees it. Every wait is bounded (poll with a timeout); nothing sleeps for a fixed time. One thread
// only.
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
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavro/util/CodeUnits.h"

namespace testsupport {

// The entity escaping of the message texts: " & < > = as named references, every UTF-16 unit above 127 as a
// decimal reference.
inline std::string escape(std::string_view text) {
    std::string out;
    for (char16_t unit : kavro::util::CodeUnits::toUtf16(text)) {
        switch (unit) {
            case u'"':
                out += "&quot;";
                break;
            case u'&':
                out += "&amp;";
                break;
            case u'<':
                out += "&lt;";
                break;
            case u'>':
                out += "&gt;";
                break;
            case u'=':
                out += "&equal;";
                break;
            default:
                if (unit > 127) {
                    out += "&#" + std::to_string(static_cast<int>(unit)) + ";";
                } else {
                    out += static_cast<char>(unit);
                }
        }
    }
    return out;
}

// The escaping undone; none for a malformed reference.
inline std::optional<std::string> unescape(std::string_view text) {
    std::u16string units;
    std::u16string source = kavro::util::CodeUnits::toUtf16(text);
    for (size_t i = 0; i < source.size(); ++i) {
        if (source[i] != u'&') {
            units += source[i];
            continue;
        }
        size_t end = source.find(u';', i);
        if (end == std::u16string::npos) return std::nullopt;
        std::string name = kavro::util::CodeUnits::toUtf8(source.substr(i + 1, end - i - 1));
        if (name == "quot") {
            units += u'"';
        } else if (name == "amp") {
            units += u'&';
        } else if (name == "lt") {
            units += u'<';
        } else if (name == "gt") {
            units += u'>';
        } else if (name == "equal") {
            units += u'=';
        } else if (name.size() > 1 && name[0] == '#') {
            uint32_t code = 0;
            for (size_t k = 1; k < name.size(); ++k) {
                if (name[k] < '0' || name[k] > '9') return std::nullopt;
                code = (code * 10 + static_cast<uint32_t>(name[k] - '0')) % 65536;
            }
            units += static_cast<char16_t>(code);
        } else {
            return std::nullopt;
        }
        i = end;
    }
    return kavro::util::CodeUnits::toUtf8(units);
}

// The framed bytes of a message text.
inline std::string frame(std::string_view text) {
    std::string escaped = escape(text);
    std::string out;
    for (size_t at = 0; at < escaped.size(); at += 126) {
        size_t rest = escaped.size() - at;
        out += rest > 126 ? static_cast<char>(127) : static_cast<char>(rest);
        out.append(escaped, at, rest > 126 ? 126 : rest);
    }
    return out;
}

// A message text as the server builds its own: <msg id="id" name="value".../> with every value escaped, or
// with a body inserted unchanged.
inline std::string msg(std::string_view id,
                       const std::vector<std::pair<std::string, std::string>>& attributes = {},
                       std::optional<std::string_view> body = std::nullopt) {
    std::string out = "<msg id=\"" + std::string(id) + "\"";
    for (const auto& [name, value] : attributes) out += " " + name + "=\"" + escape(value) + "\"";
    if (body) {
        out += ">" + std::string(*body) + "</msg>";
    } else {
        out += "/>";
    }
    return out;
}

class TestClient {
  public:
    static constexpr int DEFAULT_WAIT_MS = 10000;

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
    bool send(std::string_view messageText) { return sendRaw(frame(messageText)); }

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
        for (ssize_t i = 0; i < n; ++i) take(static_cast<uint8_t>(buffer[i]));
    }

    void take(uint8_t byte) {
        if (expected == 0) {
            if (byte == 127) {
                expected = 126;
                last = false;
            } else if (byte >= 1 && byte <= 126) {
                expected = byte;
                last = true;
            } else {
                broken = true;  // not a header the server ever writes
            }
            return;
        }
        current += static_cast<char>(byte);
        if (--expected == 0 && last) {
            auto text = unescape(current);
            messages.push_back(text ? *text : "[undecodable] " + current);
            current.clear();
            last = false;
        }
    }

    int fd = -1;
    bool closedByPeer = false;
    bool broken = false;
    int expected = 0;
    bool last = false;
    std::string current;
    std::deque<std::string> messages;
};

}  // namespace testsupport
