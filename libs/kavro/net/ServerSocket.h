// ServerSocket: the listening socket and its one network thread, which serves every accepted connection.
//
// listen() binds on the calling thread (all local addresses, IPv6 with IPv4 mapped) and starts the network
// thread. Each pass of that thread: when accepting is armed, accept one pending connection (and disarm); take
// at most one text from this socket's own queue (the broadcast queue: past the output bound, send drops the
// oldest queued broadcasts to make room) and hand it to every CONNECTED connection; let every connection
// write at most one block and read at most 8192 bytes; close connections marked in an earlier pass. Then it
// sleeps 50 ms while there are connections, 250 ms while there are none, and not at all after a pass that
// accepted one. A poller tells which connections have bytes waiting, so idle ones cost no read. A pass that
// has many connections to look at shares them out, in slices of consecutive connections, between the network
// thread and a few helper threads; each connection still has one visit per pass, and the events of the
// slices are handed to the dispatcher in the order of the list, as one thread would have posted them.
//
// Threads: listen posts its own failures on the calling thread. accept, disconnect, send, sendMessage
// (broadcast), isListening, isAccepting, toString and the getters may be called from any thread; accept also
// wakes the network thread from its sleep so a crowd of clients is let in at the rate the application
// re-arms. run is the network thread's body. Every other event is posted by the network thread.
//
// Ownership: hold it in a std::shared_ptr (listen refuses otherwise); the running thread shares it until it
// ends after posting this socket's DISCONNECTED.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kavro/net/Channel.h"
#include "kavro/net/Socket.h"

namespace kavro::util {
class WorkerPool;
}

namespace kavro::net {

class ListenSocket;

class ServerSocket : public Socket {
  public:
    ServerSocket(util::EventDispatcher& dispatcher, SocketListener* listener);
    // The message limit handed to every connection: size when it lies in 1024..1073741824, else 1048576.
    ServerSocket(util::EventDispatcher& dispatcher, SocketListener* listener, int32_t size);
    ~ServerSocket() override;

    // "[sockets=N, accepting=true|false]"
    std::string toString() const override;
    // The network thread's body; started by listen.
    virtual void run();
    // INVALID_PORT outside 0..65535, LISTEN_FAILED when the port cannot be bound; else CONNECTING and the
    // network thread starts. Nothing unless DISCONNECTED. Port 0 lets the platform choose (getPort() then
    // stays 0).
    virtual void listen(int32_t port);
    // Arms accepting for one further connection, only while CONNECTED and not armed.
    virtual void accept();
    virtual bool isListening() const;
    virtual bool isAccepting() const;
    // Disarms accepting, then asks the network thread to close every connection and the listening channel.
    void disconnect() override;

    // The port actually bound (useful after listen(0)), or -1.
    int32_t getLocalPort() const { return localPort.load(); }
    // The number of passes the network thread has made (for tests that wait for "the next pass").
    uint64_t getPassCount() const { return passCount.load(); }
    // Test seam: the network thread calls gate before each pass while CONNECTED, outside every connection's
    // visit, so a gate that blocks holds the passes there (nothing is taken from a queue or written
    // meanwhile). Set it before listen; none by default.
    void setPassGate(std::function<void()> gate) { passGate = std::move(gate); }
    // Test seam: the thread serving a connection (the network thread or a helper of its pass) calls gate
    // after it took a text from that connection's queue and before it frames it, so a gate that blocks holds
    // the text there. Set it before listen; none by default.
    void setTakeGate(std::function<void()> gate) { takeGate = std::move(gate); }

  private:
    friend class ListenSocket;

    // The read buffer of the calling thread.
    uint8_t* receiveBuffer();
    // The network thread, or a helper working on one of its passes.
    bool isNetworkThread() const {
        return passOwner == this || networkThread.load() == std::this_thread::get_id();
    }
    bool isReadable(const ListenSocket& connection) const;
    void acceptOne(const std::shared_ptr<ServerSocket>& self);
    // Marks the connections the poller finds readable and adds them to the pass's due list.
    void pollReadable();
    // Any thread: the connection of this acceptance number has news (a queued text, a close request).
    void notice(uint64_t sequence);
    // The index of the connection with this acceptance number in the list, or the list's size.
    size_t find(uint64_t sequence) const;
    // One pass over the connections: every one in order when a broadcast goes out, else only those with news.
    void proceedConnections(const std::optional<std::string>& broadcast);
    // One connection's visit in a pass: the broadcast, then proceed. True when it closed; a connection still
    // busy is added to busy.
    static bool visit(ListenSocket& connection, const std::optional<std::string>& broadcast,
                      std::vector<uint64_t>& busy);
    // True when helper threads are there for a shared pass (started at the first one).
    bool haveHelpers();
    // Sleeps ms, cut short by accept(); an interruption of the thread acts as disconnect().
    void sleepPass(int64_t ms);

    Channel channel;
    std::vector<std::shared_ptr<ListenSocket>> sockets;  // network thread only
    std::atomic<size_t> socketCount{0};
    std::atomic<bool> accepting{false};
    std::atomic<bool> lastAcceptFailed{false};
    std::atomic<int32_t> localPort{-1};
    std::atomic<uint64_t> passCount{0};
    std::function<void()> passGate;  // set before listen, read by the network thread
    std::function<void()> takeGate;  // set before listen, read by the threads serving the connections
    std::atomic<std::thread::id> networkThread{};

    std::mutex threadGuard;  // listen and the destructor
    std::thread thread;

    std::mutex sleepGuard;
    std::condition_variable_any sleepSignal;
    bool wakeUp = false;

    // Readiness poller and the pass's work, network thread only.
    int poller = -1;
    uint64_t pass = 0;
    std::vector<uint8_t> readyEvents;
    uint64_t nextSequence = 0;
    size_t alwaysRead = 0;              // connections the poller does not watch: every pass reads them
    std::vector<uint64_t> due;          // connections to look at in this pass
    std::vector<uint64_t> carried;      // connections still busy after the last pass
    std::vector<ListenSocket*> visits;  // the connections of this pass, in list order
    // A share of a pass: its connections' events (held until the pass ends) and what it found.
    struct Slice {
        std::vector<HeldEvent> events;
        std::vector<uint64_t> busy;
        bool closed = false;
    };
    std::vector<Slice> slices;
    std::unique_ptr<util::WorkerPool> helpers;
    bool helpersTried = false;
    static thread_local const ServerSocket* passOwner;  // set on a helper while it works on a pass

    std::mutex noticeGuard;
    std::vector<uint64_t> notices;  // any thread
};

}  // namespace kavro::net
