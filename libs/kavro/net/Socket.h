// Socket: the common base of the message sockets (the listening ServerSocket, its accepted ListenSockets and
// the outgoing ClientSocket): status, outgoing queue, framing, peer address and the application's handler
// slot.
//
// Ownership: sockets are held by std::shared_ptr (make them with std::make_shared); every SocketEvent shares
// its socket, so a socket outlives its queued events. The dispatcher and the listener are not owned and must
// outlive the socket and its events.
//
// Threads: any thread may call send, sendMessage, disconnect, isConnected, getHost, getPort, getStatus and
// the handler slot; they never block on the network. The socket's own thread (the network thread of the
// listening socket, or a client socket's thread) takes the queued texts, does all reading, writing and
// framing and moves the status on after disconnect. The status is atomic, the queue is a locked FIFO, host
// and handler are locked.
//
// Bound: the unsent output of a socket (queued texts plus the rest of the one being written) never passes
// getOutputBound(), 16 MiB or 16 times the message limit if that is larger, but by what framing adds to the
// one text being written (queued texts count at their own size, a framed one at its framed size: its escapes
// and frame headers, which are known only once it is framed). A connection whose peer does not read closes
// when a text would pass it, as if the peer had vanished (the queue is dropped, one line is written at ERROR
// level); the listening socket's broadcast queue drops its oldest texts instead. The listening socket writes
// nothing itself: the broadcast a pass takes counts as its unsent output until that pass has handed it to the
// connections.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavro/net/Channel.h"
#include "kavro/net/Protocol.h"

namespace kavro::util {
class Event;
class EventDispatcher;
}  // namespace kavro::util

namespace kavro::net {

class SocketListener;

// Attributes of a message built by sendMessage, in order; an absent value is written as null.
using Pairs = std::vector<std::pair<std::string, std::optional<std::string>>>;

class Socket : public std::enable_shared_from_this<Socket> {
  public:
    static constexpr int32_t DISCONNECTED = 0;
    static constexpr int32_t CONNECTING = 1;
    static constexpr int32_t CONNECTED = 2;
    static constexpr int32_t DISCONNECTING = 3;
    static constexpr int32_t MIN_BLOCK_SIZE = 1024;
    static constexpr int32_t MAX_BLOCK_SIZE = 1048576;
    // The least bound of a socket's unsent output, in bytes.
    static constexpr int64_t MIN_OUTPUT_BOUND = 16 * 1048576;

    // The process-wide largest number of bytes one connection writes in one pass (default 1024).
    static int32_t getBlockSize();
    // Ignored outside MIN_BLOCK_SIZE..MAX_BLOCK_SIZE.
    static void setBlockSize(int32_t size);

    virtual ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    virtual bool isConnected() const;
    virtual int32_t getPort() const;
    virtual std::optional<std::string> getHost() const;
    // Queues text while CONNECTED; otherwise posts SEND_FAILED carrying the text.
    virtual void send(std::string text);
    // Builds <msg id="id" name="value" ...> + body + </msg>, or ... "/>" without a body, and sends it. Id,
    // names, values and body go in unchanged: callers escape every value with XMLTree::addEntities first.
    virtual void sendMessage(std::string_view id);
    virtual void sendMessage(std::string_view id, const Pairs& pairs);
    virtual void sendMessage(std::string_view id, const Pairs& pairs, const std::optional<std::string>& body);
    // CONNECTING or CONNECTED become DISCONNECTING; the owning thread closes the socket at its next pass.
    virtual void disconnect();
    virtual void setSocketHandler(std::shared_ptr<void> handler);
    virtual std::shared_ptr<void> getSocketHandler() const;
    virtual std::string toString() const;

    int32_t getStatus() const { return status.load(); }
    // The most bytes of unsent output: MIN_OUTPUT_BOUND, or 16 times the message limit if that is larger.
    int64_t getOutputBound() const;
    // The bytes of unsent output: the queued texts and the rest of the framed text being written.
    int64_t getUnsentBytes() const;
    // The message text sendMessage builds, in one allocation of its exact size.
    static std::string buildMessage(std::string_view id, const Pairs* pairs,
                                    const std::optional<std::string>* body);
    // The same with a body that is present, read in place (a reply carrying a stored file, say).
    static std::string buildMessage(std::string_view id, const Pairs* pairs, std::string_view body);

  protected:
    // dropsOldest: past the output bound, send drops the oldest queued texts instead of the connection.
    Socket(util::EventDispatcher& dispatcher, SocketListener* listener, int32_t size,
           bool dropsOldest = false);

    // The text being written on a connection and how far it got.
    struct SendState {
        std::optional<std::string> text;  // as queued
        std::string framed;
        size_t bytesSent = 0;
    };

    void postEvent(int32_t id, std::optional<std::string> data, std::optional<std::string> host,
                   int32_t port);

    // Events held back on their way to the dispatcher, in the order in which they were posted.
    struct HeldEvent {
        util::EventDispatcher* dispatcher;
        std::shared_ptr<const util::Event> event;
    };
    // While set, what this thread posts is appended there instead of going to the dispatcher; null ends it.
    static void holdEvents(std::vector<HeldEvent>* into);
    // Posts the held events in their order and empties the list.
    static void postHeld(std::vector<HeldEvent>& events);
    // Appends the text to the queue when the unsent output stays within the bound. Past it: with dropOldest,
    // the oldest queued texts make room (a text past the bound on its own is dropped too) and the first drop
    // after the queue was last empty is logged; without, the queue is dropped and the socket disconnects with
    // one line at ERROR level.
    void enqueue(std::string text, bool dropOldest);
    // Takes the oldest queued text (owning thread only); its bytes count as being written from then on.
    std::optional<std::string> takeQueued();
    // The text last taken has left this socket without being written by it (owning thread only): it no longer
    // counts as unsent.
    void releaseTaken();
    bool hasQueued() const { return queued.load(std::memory_order_acquire) != 0; }
    void clearQueue();
    void setHost(std::optional<std::string> value);

    // The sending and receiving steps of one pass of a connected channel: frame the oldest queued text when
    // none is going out, write at most one block of it, then read at most bufferSize bytes (only when
    // mayRead) and decode them. Failures and end of stream call disconnect(). True when the pass was active:
    // it took a text, attempted a write, or read at least one byte.
    bool pump(Channel& channel, SendState& sending, uint8_t* buffer, bool mayRead);
    // Called by pump on the owning thread after it took a text from the queue, before it frames it: a test
    // seam (ServerSocket::setTakeGate); does nothing here.
    virtual void textTaken() {}

    util::EventDispatcher& dispatcher;
    SocketListener* const listener;
    Protocol protocol;
    std::atomic<int32_t> status{DISCONNECTED};
    std::atomic<int32_t> port{-1};

  private:
    static thread_local std::vector<HeldEvent>* heldEvents;  // see holdEvents

    const bool dropsOldest;
    mutable std::mutex dataGuard;
    std::deque<std::string> data;
    int64_t queuedBytes = 0;      // of the texts in data
    bool droppingOldest = false;  // the broadcast queue has dropped texts since it was last empty
    std::atomic<size_t> queued{0};
    std::atomic<int64_t> sendingBytes{0};  // the rest of the framed text being written (owning thread)
    mutable std::mutex fieldGuard;         // host and socketHandler
    std::optional<std::string> host;
    std::shared_ptr<void> socketHandler;
};

}  // namespace kavro::net
