/*
 * Drives one non-blocking loopback socket from connect to close. open starts the connect and
 * finishConnect reads how it ended; queued bytes wait in outgoing, with sent marking how far flush
 * has got, and receive passes what arrives through the deframer. Neither flush nor receive waits:
 * both stop when the socket would block, so the owner calls them again on readiness.
 */
#include "WireConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

#include <utility>

#include "WireFraming.h"

namespace systest {

WireConnection::~WireConnection() {
    close();
}

WireConnection::WireConnection(WireConnection&& other) noexcept {
    *this = std::move(other);
}

WireConnection& WireConnection::operator=(WireConnection&& other) noexcept {
    if (this != &other) {
        close();
        // The source is left with -1, so its destructor does not close the descriptor that now
        // belongs here.
        socketFd = std::exchange(other.socketFd, -1);
        outgoing = std::move(other.outgoing);
        sent = std::exchange(other.sent, 0);
        deframer = std::move(other.deframer);
        closedByPeer = other.closedByPeer;
        received = other.received;
    }
    return *this;
}

bool WireConnection::open(int port) {
    // An object can be opened again, so unsent bytes, a half-received message and the closed flag
    // of the previous connection must go first.
    close();
    closedByPeer = false;
    outgoing.clear();
    sent = 0;
    deframer = WireDeframer();
    received = 0;
    socketFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socketFd < 0) return false;
    int on = 1;
    ::setsockopt(socketFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // EINPROGRESS is the usual answer of a non-blocking connect; the outcome comes later, through
    // finishConnect.
    if (::connect(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        close();
        return false;
    }
    return true;
}

bool WireConnection::finishConnect() {
    if (socketFd < 0) return false;
    int error = 0;
    socklen_t length = sizeof error;
    // Reading SO_ERROR also clears it, so a failed connect is reported by the first call after it.
    if (::getsockopt(socketFd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
    return error == 0;
}

void WireConnection::queueMessage(std::string_view text) {
    outgoing += WireFraming::frame(text);
}

bool WireConnection::flush() {
    while (socketFd >= 0 && sent < outgoing.size()) {
        // MSG_NOSIGNAL turns a write to a vanished peer into an error return; without it SIGPIPE
        // would by default end the whole process.
        const ssize_t n = ::send(socketFd, outgoing.data() + sent, outgoing.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        // A full socket buffer counts as success: sent keeps its place and hasOutgoing stays true,
        // so the next flush resumes there.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
    if (sent == outgoing.size()) {
        outgoing.clear();
        sent = 0;
    }
    return socketFd >= 0;
}

std::vector<std::string> WireConnection::receive() {
    std::vector<std::string> messages;
    char buffer[16384];
    while (socketFd >= 0 && !closedByPeer) {
        const ssize_t n = ::recv(socketFd, buffer, sizeof buffer, 0);
        if (n > 0) {
            received += static_cast<uint64_t>(n);
            for (auto& text : deframer.decode(std::string_view(buffer, static_cast<size_t>(n)))) {
                messages.push_back(std::move(text));
            }
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes mean the peer ended the stream, and other errors are treated alike. Messages
        // decoded before that are still returned.
        closedByPeer = true;
    }
    return messages;
}

void WireConnection::close() {
    if (socketFd >= 0) ::close(socketFd);
    socketFd = -1;
}

void WireConnection::abort() {
    if (socketFd >= 0) {
        // Lingering switched on with a time of zero makes close drop unsent data and send a reset.
        linger hard{1, 0};
        ::setsockopt(socketFd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    close();
}

}  // namespace systest
