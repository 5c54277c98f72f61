// ClientSocket: an outgoing message connection with a thread of its own, speaking the same framing as the
// connections of a ServerSocket and reporting everything as SocketEvents to its listener.
//
// connect() runs on the calling thread: it checks the arguments, resolves the host name (this blocks the
// caller for the resolver's time; never call it on the dispatcher or toolkit thread) and starts connecting;
// the socket's thread then completes the connection and makes passes: frame the oldest queued text, write at
// most one block, read at most 8192 bytes, then sleep 50 ms after an active pass and 250 ms after an idle
// one. After DISCONNECTED the same object may connect again, with fresh reassembly state.
//
// Threads: connect, send, sendMessage, disconnect and the getters from any thread; run is the socket's
// thread. Ownership: hold it in a std::shared_ptr (connect refuses otherwise); the thread shares it until it
// ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "kavro/net/Channel.h"
#include "kavro/net/Socket.h"

namespace kavro::net {

class ClientSocket : public Socket {
  public:
    // Opens the channel and starts connecting to host:port; a closed channel when that fails.
    using Connector = std::function<Channel(const std::string& host, int32_t port)>;

    ClientSocket(util::EventDispatcher& dispatcher, SocketListener* listener);
    // The message limit is size when it lies in 1024..1073741824, else 1048576.
    ClientSocket(util::EventDispatcher& dispatcher, SocketListener* listener, int32_t size);
    ~ClientSocket() override;

    // "[host=H, port=P, status=S]"
    std::string toString() const override;
    // The socket's thread body; started by connect.
    virtual void run();
    // Nothing unless DISCONNECTED. No host: UNKNOWN_HOST; a port outside 0..65535: INVALID_PORT; a host that
    // does not resolve or a channel that cannot be opened: CONNECT_FAILED (no thread). Else CONNECTING and
    // the thread starts; a refusal then comes as CONNECT_FAILED followed by DISCONNECTED.
    virtual void connect(const std::optional<std::string>& host, int32_t port);

    // For tests: replaces the resolver and channel set-up used by connect.
    void setConnector(Connector connector);
    // The number of passes the thread has made while connected, and the length of its last sleep in ms.
    uint64_t getPassCount() const { return passCount.load(); }
    int32_t getLastSleep() const { return lastSleep.load(); }

  private:
    void sleepFor(int32_t ms);

    Channel channel;
    std::mutex connectGuard;  // connect and the destructor
    std::thread thread;
    Connector connector;
    std::atomic<uint64_t> passCount{0};
    std::atomic<int32_t> lastSleep{0};
};

}  // namespace kavro::net
