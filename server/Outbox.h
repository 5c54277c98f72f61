// Outbox: the server's outgoing messages (replies to one client, relays to all), held while saves wait for
// their commit.
//
// Every message the server produces goes through send(). While nothing is held it goes straight to its
// socket. Between hold() and release() (the store has writes waiting for their group commit) messages are
// kept here in the order in which they were produced and handed to their sockets, in that order, only at
// release(): so no client ever receives a reply that confirms a save before the save is durable, nor any
// message produced after such a reply before it, and every connection receives its messages in the order in
// which the server made them.
//
// A message whose text depends on a save's outcome takes its place in that order when the client's message is
// handled (reserve) and is made when the outcome is known (fill): whatever is sent while the filling function
// runs (the reply, an announcement it causes) goes into that place. Messages behind a place that is not yet
// filled wait for it even without a hold.
//
// Held messages keep only weak references to their sockets: a connection gone meanwhile drops its messages;
// one that is closing refuses them as it would any late message (SEND_FAILED).
//
// Threads: the dispatcher thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kavro::net {
class Socket;
}

class Outbox {
  public:
    // Sends text (a built message) on socket, at once or in its place (see above).
    void send(const std::shared_ptr<kavro::net::Socket>& socket, std::string text);
    // A place for messages made later, behind everything sent so far.
    uint64_t reserve();
    // Runs make; what it sends goes into the place. Each place is filled once.
    void fill(uint64_t place, const std::function<void()>& make);
    // From now on messages are kept until release().
    void hold();
    // Hands every kept message to its socket, in order, up to the first place not yet filled.
    void release();
    bool isHolding() const { return holding; }
    // Messages and places kept (for tests).
    size_t size() const;

  private:
    struct Message {
        std::weak_ptr<kavro::net::Socket> socket;
        std::string text;
    };
    struct Part {
        bool open = false;  // a place not yet filled
        std::vector<Message> messages;
    };

    void flush();

    std::deque<Part> parts;
    uint64_t firstPart = 0;  // the number of parts handed out and gone from the front
    std::optional<uint64_t> filling;
    bool holding = false;
};
