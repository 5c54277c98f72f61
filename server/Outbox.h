// Outbox: the server's outgoing messages (replies to one client, relays to all), kept for each connection in
// the order in which they were produced for it while its saves wait for their commits.
//
// Every message the server produces goes through send(). A reply whose text depends on a save's outcome
// takes its place in its connection's order when the client's message is handled (reserve) and is made when
// the outcome is known, after the commit (Place::fill): whatever is sent to that connection while the filling
// function runs (the reply, an announcement it causes) goes into that place; what it sends to any other
// connection is produced then and goes where that connection's messages of that moment go. A Place dropped
// unfilled (the outcome never came: the store failed in an unforeseen way, or dropped the continuation) fills
// itself with the fallback given to reserve, so no open place can hold its connection's later messages for
// good. A message to a connection waits behind that connection's open places; with none before it, it goes
// straight to its socket. So no client ever receives a reply that confirms a save before the save is
// durable, nor anything the server produced for it after such a reply before it, and every connection
// receives its messages in the order in which the server made them for it. Saves of different clients, whose
// commits end in any order, never hold back each other's messages.
//
// Kept messages hold only weak references to their sockets: a connection gone meanwhile drops its messages;
// one that is closing refuses them as it would any late message (SEND_FAILED).
//
// Threads: the dispatcher thread only. The Outbox outlives its Places.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kavro::net {
class Socket;
}

class Outbox {
  public:
    // A reserved place, filled exactly once: by fill, or when it is dropped unfilled, by its fallback.
    // Move-only; a moved-from Place does nothing.
    class Place {
      public:
        Place(Place&& other) noexcept;
        Place& operator=(Place&&) = delete;
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        // Fills with the fallback when not filled yet; a failure there is reported (see setFailureReport)
        // and the place closed with what was made before it.
        ~Place();

        // Runs make; what it sends to the place's connection goes into the place, and that connection's
        // messages up to its next open place go out. A filled place is not filled again: a second call does
        // nothing.
        void fill(const std::function<void()>& make);

      private:
        friend class Outbox;
        Place(Outbox& outbox, std::weak_ptr<kavro::net::Socket> connection, uint64_t index,
              std::function<void()> fallback);

        Outbox* outbox;
        std::weak_ptr<kavro::net::Socket> connection;
        uint64_t index;
        std::function<void()> fallback;
        bool filled = false;
    };

    // Sends text (a built message) on socket, at once or in its place (see above).
    void send(const std::shared_ptr<kavro::net::Socket>& socket, std::string text);
    // A place for messages to connection made later, behind everything sent to it so far. fallback (may be
    // empty) makes the place's messages when the Place is dropped unfilled. Without a connection the place
    // holds nothing: what its filling sends goes out as sent then.
    Place reserve(const std::shared_ptr<kavro::net::Socket>& connection, std::function<void()> fallback = {});
    // Where a fallback's failure is reported (empty: nowhere).
    void setFailureReport(std::function<void(const std::exception&)> report) {
        failureReport = std::move(report);
    }
    // Messages and places kept, of every connection (for tests).
    size_t size() const;

  private:
    struct Part {
        bool open = false;  // a place not yet filled
        std::vector<std::string> messages;
    };
    // One connection's kept messages, from its first open place on.
    struct Queue {
        std::weak_ptr<kavro::net::Socket> socket;
        std::deque<Part> parts;
        uint64_t first = 0;  // the number of parts handed out and gone from the front
    };
    using Queues = std::map<std::weak_ptr<kavro::net::Socket>, Queue, std::owner_less<>>;
    struct Filling {
        Queues::iterator queue;
        uint64_t index;
    };

    void fill(const std::weak_ptr<kavro::net::Socket>& connection, uint64_t place,
              const std::function<void()>& make);
    // Sends what leads the queue up to its first open place; forgets the queue once it is empty.
    void flush(Queues::iterator queue);

    Queues queues;
    std::optional<Filling> filling;
    std::function<void(const std::exception&)> failureReport;
};
