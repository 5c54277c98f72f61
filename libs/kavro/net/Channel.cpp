/*
 * Wraps the system's socket calls so that callers see a status and a count, with errno copied into
 * the result at once. A descriptor of -1 marks a closed channel, and the factory functions return
 * such a channel on failure. A server calls openListening and then accept for each connection. A
 * client calls openConnecting and then repeats finishConnect until it stops answering WOULD_BLOCK,
 * and only then reads and writes.
 */
#include "kavro/net/Channel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kavro::net {

namespace {

bool setOption(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// Stops at the first option that fails, so errno still describes that failure when the caller
// reads it.
bool setUpConnection(int fd) {
    return setOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1) && setOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
}

// An interrupted call counts as would-block, so the caller tries again later instead of dropping
// the connection.
bool transient(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

}  // namespace

Channel::~Channel() {
    close();
}

Channel::Channel(Channel&& other) noexcept : fd(other.fd) {
    // The source must give up the descriptor, or its destructor would close the one now owned
    // here.
    other.fd = -1;
}

Channel& Channel::operator=(Channel&& other) noexcept {
    // Without this test a self-move would close the descriptor and then keep nothing.
    if (this != &other) {
        close();
        fd = other.fd;
        other.fd = -1;
    }
    return *this;
}

void Channel::close() {
    if (fd >= 0) {
        ::close(fd);
        // Makes a second close do nothing; the system may have given the old number to another
        // socket by then.
        fd = -1;
    }
}

Channel::Result Channel::write(const char* bytes, size_t count) {
    if (count == 0) return {Status::OK, 0, 0};
    // The socket may take fewer bytes than asked, so the caller must go on from the returned
    // count.
    const ssize_t n = ::send(fd, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return {Status::OK, static_cast<size_t>(n), 0};
    if (transient(errno)) return {Status::WOULD_BLOCK, 0, 0};
    return {Status::FAILED, 0, errno};
}

// capacity must be above 0: a recv into an empty buffer also returns 0 and would be reported as
// END.
Channel::Result Channel::read(uint8_t* buffer, size_t capacity) {
    const ssize_t n = ::recv(fd, buffer, capacity, MSG_DONTWAIT);
    if (n > 0) return {Status::OK, static_cast<size_t>(n), 0};
    if (n == 0) return {Status::END, 0, 0};
    if (transient(errno)) return {Status::WOULD_BLOCK, 0, 0};
    return {Status::FAILED, 0, errno};
}

Channel Channel::openListening(int32_t port) {
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        // port must already lie in 0..65535, as the cast keeps only the low 16 bits. With 0 the
        // system picks a free port, which getLocalPort then tells.
        address.sin6_port = htons(static_cast<uint16_t>(port));
        // The options must be set before bind. Turning IPV6_V6ONLY off lets this one socket take
        // IPv4 clients too.
        if (setOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, 0) && setOption(fd, SOL_SOCKET, SO_REUSEADDR, 1) &&
            ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd, SOMAXCONN) == 0) {
            return Channel(fd);
        }
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        // Only a host without IPv6 falls back to IPv4; a taken port stays a failure.
        if (error != EAFNOSUPPORT && error != EADDRNOTAVAIL) return Channel();
    }
    // Also reached when the IPv6 socket could not be created at all.
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return Channel();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (setOption(fd, SOL_SOCKET, SO_REUSEADDR, 1) &&
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(fd, SOMAXCONN) == 0) {
        return Channel(fd);
    }
    ::close(fd);
    return Channel();
}

Channel::Result Channel::accept(Channel& accepted) {
    const int client = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) {
        if (transient(errno)) return {Status::WOULD_BLOCK, 0, 0};
        return {Status::FAILED, 0, errno};
    }
    // Owns the new descriptor from here on, so a failed set-up closes it on return.
    Channel channel(client);
    if (!setUpConnection(client)) return {Status::FAILED, 0, errno};
    // Only a fully set-up connection reaches the caller's channel; the move closes whatever that
    // channel held before.
    accepted = std::move(channel);
    return {Status::OK, 0, 0};
}

int32_t Channel::getLocalPort() const {
    // sockaddr_storage has room for either address family; ss_family tells which one was filled
    // in.
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    return -1;
}

// The outputs count only when this returns true: port may already be written when the address text
// fails.
bool Channel::getPeer(std::string& host, int32_t& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
        port = ntohs(in6->sin6_port);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
            in_addr in4{};
            // An IPv4-mapped address holds the IPv4 address in the last 4 of its 16 bytes, hence
            // the offset 12.
            std::memcpy(&in4, in6->sin6_addr.s6_addr + 12, sizeof in4);
            if (!::inet_ntop(AF_INET, &in4, text, sizeof text)) return false;
        } else if (!::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) {
            return false;
        }
    } else if (address.ss_family == AF_INET) {
        const auto* in4 = reinterpret_cast<const sockaddr_in*>(&address);
        port = ntohs(in4->sin_port);
        if (!::inet_ntop(AF_INET, &in4->sin_addr, text, sizeof text)) return false;
    } else {
        return false;
    }
    host = text;
    return true;
}

Channel Channel::openConnecting(const std::string& host, int32_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (host.empty() || ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
        return Channel();
    }
    // The first address the resolver gives, as a single-address look-up would.
    Channel channel(
        ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol));
    bool started = channel.isOpen() && setUpConnection(channel.fd);
    // EINPROGRESS is the normal answer of a non-blocking connect; finishConnect learns the outcome
    // later.
    if (started && ::connect(channel.fd, found->ai_addr, found->ai_addrlen) != 0 && errno != EINPROGRESS) {
        started = false;
    }
    ::freeaddrinfo(found);
    // When not started, the local channel closes its descriptor as it goes out of scope.
    return started ? std::move(channel) : Channel();
}

Channel::Result Channel::finishConnect() {
    pollfd ready{fd, POLLOUT, 0};
    // The timeout of 0 only looks and never waits, so the caller sets the pace.
    const int n = ::poll(&ready, 1, 0);
    if (n < 0) return transient(errno) ? Result{Status::WOULD_BLOCK, 0, 0} : Result{Status::FAILED, 0, errno};
    if (n == 0) return {Status::WOULD_BLOCK, 0, 0};
    // Writable means only that the attempt is over; SO_ERROR tells whether it succeeded. Reading
    // it clears it, so the error must be kept from this call.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return {Status::FAILED, 0, errno};
    if (error != 0) return {Status::FAILED, 0, error};
    return {Status::OK, 0, 0};
}

}  // namespace kavro::net
