// Outbox: the server's outgoing messages (replies to one client, relays to all), kept in the order in which
// they were produced while saves wait for their group commit.
//
// Every message the server produces goes through send(). A message whose text depends on a save's outcome
// takes its place in the order when the client's message is handled (reserve) and is made when the outcome
// is known, after the commit (fill): whatever is sent while the filling function runs (the reply, an
// announcement it causes) goes into that place. Every message produced after an open place waits behind it;
// a message with no open place before it goes straight to its socket. So no client ever receives a reply
// that confirms a save before the save is durable, nor anything the server produced after such a reply
// before it, and every connection receives its messages in the order in which the server made them.
//
// Kept messages hold only weak references to their sockets: a connection gone meanwhile drops its messages;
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
    // Runs make; what it sends goes into the place, and everything up to the next open place goes out. Each
    // place is filled once (filling it again just runs make).
    void fill(uint64_t place, const std::function<void()>& make);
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
};
