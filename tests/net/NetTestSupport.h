// Test helpers for the socket tests: a listener that records events, bounded waits and a raw blocking client.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kavro/net/Socket.h"
#include "kavro/net/SocketEvent.h"
#include "kavro/net/SocketListener.h"

namespace nettest {

using kavro::net::SocketEvent;
using EventPtr = std::shared_ptr<const SocketEvent>;

// The default bound of the waits below: they end as soon as their condition holds, so it only keeps a test
// that fails from hanging, and it is long because a loaded machine can hold a thread off for seconds.
constexpr int WAIT_MS = 30000;

// Polls cond every 2 ms for at most ms.
inline bool waitUntil(const std::function<bool()>& cond, int ms = WAIT_MS) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return cond();
}

class Recorder : public kavro::net::SocketListener {
  public:
    void handleSocketEvent(const EventPtr& event) override {
        std::lock_guard lock(guard);
        events.push_back(event);
    }
    std::vector<EventPtr> all() const {
        std::lock_guard lock(guard);
        return events;
    }
    std::vector<EventPtr> withId(int32_t id) const {
        std::vector<EventPtr> found;
        for (const auto& e : all())
            if (e->getID() == id) found.push_back(e);
        return found;
    }
    size_t count(int32_t id) const { return withId(id).size(); }
    // The events of that kind whose source is the socket.
    size_t countFrom(int32_t id, const kavro::net::Socket* source) const {
        size_t n = 0;
        for (const auto& e : withId(id))
            if (e->getSource() == source) ++n;
        return n;
    }
    bool waitCount(int32_t id, size_t n, int ms = WAIT_MS) const {
        return waitUntil([&] { return count(id) >= n; }, ms);
    }
    void clear() {
        std::lock_guard lock(guard);
        events.clear();
    }

  private:
    mutable std::mutex guard;
    std::vector<EventPtr> events;
};

// A plain blocking TCP client on loopback.
class RawClient {
  public:
    explicit RawClient(int port) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    // Makes close() send a reset instead of a normal end.
    void resetOnClose() {
        linger option{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    }
    int localPort() const {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }
    bool write(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // Reads until n bytes arrived, the peer closed, or ms passed.
    std::string read(size_t n, int ms = WAIT_MS) {
        std::string out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (out.size() < n) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0) break;
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left)) <= 0) break;
            char buffer[65536];
            const ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, n - out.size()), 0);
            if (got <= 0) {
                eof = got == 0;
                break;
            }
            out.append(buffer, static_cast<size_t>(got));
        }
        return out;
    }
    // True when the peer closes within ms (bytes before the end are discarded).
    bool waitEnd(int ms = WAIT_MS) {
        while (!eof) {
            const std::string got = read(1 << 20, ms);
            if (got.empty() && !eof) return false;
        }
        return true;
    }

    int fd = -1;
    bool connected = false;
    bool eof = false;
};

inline std::string byte(int b) {
    return std::string(1, static_cast<char>(b));
}

}  // namespace nettest
