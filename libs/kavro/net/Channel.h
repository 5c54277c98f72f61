// Channel: owns one non-blocking TCP socket descriptor and gives its reads, writes and accepts as plain
// results (a count, would-block, end of stream or failure) instead of errno.
//
// Move-only; the descriptor is closed by close() or the destructor. Writes never raise SIGPIPE
// (MSG_NOSIGNAL). A Channel is used by one thread at a time: the thread that owns its socket (the network
// thread, or a client socket's thread; the calling thread while listen or connect sets it up).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kavro::net {

class Channel {
  public:
    enum class Status { OK, WOULD_BLOCK, END, FAILED };
    struct Result {
        Status status;
        size_t count;  // bytes moved when OK
        int error;     // errno when FAILED
    };

    Channel() = default;
    explicit Channel(int fd) : fd(fd) {}
    ~Channel();
    Channel(Channel&& other) noexcept;
    Channel& operator=(Channel&& other) noexcept;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    bool isOpen() const { return fd >= 0; }
    int getDescriptor() const { return fd; }
    // Closes the descriptor; errors are ignored.
    void close();

    Result write(const char* bytes, size_t count);
    Result read(uint8_t* buffer, size_t capacity);

    // A listening channel bound to every local address at port (IPv6 with IPv4 mapped, or IPv4 only when the
    // host has no IPv6), non-blocking; a closed channel when that fails.
    static Channel openListening(int32_t port);
    // One pending connection as a non-blocking channel with keep-alive and no-delay on. WOULD_BLOCK when none
    // is pending (or the attempt was interrupted); FAILED when accepting or setting it up failed.
    Result accept(Channel& accepted);
    // The locally bound port, or -1.
    int32_t getLocalPort() const;
    // The peer's numeric address (dotted for IPv4, also when IPv4-mapped) and port; none when unknown.
    bool getPeer(std::string& host, int32_t& port) const;

    // An outgoing connection to host:port under way (non-blocking, keep-alive and no-delay on); a closed
    // channel when the name does not resolve or the socket cannot be set up.
    static Channel openConnecting(const std::string& host, int32_t port);
    // WOULD_BLOCK while the connection is still under way, OK once established, FAILED when it failed.
    Result finishConnect();

  private:
    int fd = -1;
};

}  // namespace kavro::net
