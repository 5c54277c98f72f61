// Outbox: the server's outgoing messages (replies to one client, relays to all), kept in the order in which
// they were produced while saves wait for their group commit.
//
// Every message the server produces goes through send(). A message whose text depends on a save's outcome
// takes its place in the order when the client's message is handled (reserve) and is made when the outcome
// is known, after the commit (Place::fill): whatever is sent while the filling function runs (the reply, an
// announcement it causes) goes into that place. A Place dropped unfilled (the outcome never came: the store
// failed in an unforeseen way, or dropped the continuation) fills itself with the fallback given to reserve,
// so no open place can hold every later message to every client for good. Every message produced after an
// open place waits behind it; a message with no open place before it goes straight to its socket. So no
// client ever receives a reply that confirms a save before the save is durable, nor anything the server
// produced after such a reply before it, and every connection receives its messages in the order in which the
// server made them.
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

        // Runs make; what it sends goes into the place, and everything up to the next open place goes out.
        // A filled place is not filled again: a second call does nothing.
        void fill(const std::function<void()>& make);

      private:
        friend class Outbox;
        Place(Outbox& outbox, uint64_t index, std::function<void()> fallback);

        Outbox* outbox;
        uint64_t index;
        std::function<void()> fallback;
        bool filled = false;
    };

    // Sends text (a built message) on socket, at once or in its place (see above).
    void send(const std::shared_ptr<kavro::net::Socket>& socket, std::string text);
    // A place for messages made later, behind everything sent so far. fallback (may be empty) makes the
    // place's messages when the Place is dropped unfilled.
    Place reserve(std::function<void()> fallback = {});
    // Where a fallback's failure is reported (empty: nowhere).
    void setFailureReport(std::function<void(const std::exception&)> report) {
        failureReport = std::move(report);
    }
    // Messages and places kept (for tests).
    size_t size() const;

  private:
    void fill(uint64_t place, const std::function<void()>& make);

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
    std::function<void(const std::exception&)> failureReport;
};
