/*
 * Keeps a queue of parts for a connection only while one of its places is open; without a queue,
 * messages go straight to the socket. Reserving appends an open part, sending adds to the part
 * being filled or to a closed part at the tail, and filling runs the maker, closes its part and
 * flushes the closed parts at the front. Parts carry running numbers, so a place still finds its
 * part after earlier ones have left.
 */
#include "Outbox.h"

#include <utility>

#include "kavro/net/Socket.h"

namespace {

// Whether the two name the same socket (also when it is gone).
bool same(const std::weak_ptr<kavro::net::Socket>& a, const std::shared_ptr<kavro::net::Socket>& b) {
    // Compares ownership, not pointers, so it needs no lock and agrees with the order of the map's
    // keys.
    return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

void Outbox::send(const std::shared_ptr<kavro::net::Socket>& socket, std::string text) {
    if (!socket) return;
    if (filling && same(filling->queue->second.socket, socket)) {
        Queue& queue = filling->queue->second;
        // With first at 3 and index at 5, the text goes into parts[2].
        queue.parts[filling->index - queue.first].messages.push_back(std::move(text));
        return;
    }
    const auto found = queues.find(socket);
    if (found == queues.end()) {
        socket->send(std::move(text));
        return;
    }
    std::deque<Part>& parts = found->second.parts;
    // An open tail takes only what its own filling sends, so other text starts a closed part
    // behind it.
    if (parts.back().open) parts.emplace_back();
    parts.back().messages.push_back(std::move(text));
}

Outbox::Place::Place(Outbox& outbox, std::weak_ptr<kavro::net::Socket> connection, uint64_t index,
                     std::function<void()> fallback)
    : outbox(&outbox), connection(std::move(connection)), index(index), fallback(std::move(fallback)) {}

Outbox::Place::Place(Place&& other) noexcept
    : outbox(std::exchange(other.outbox, nullptr)),
      connection(std::move(other.connection)),
      index(other.index),
      fallback(std::move(other.fallback)),
      filled(other.filled) {}

Outbox::Place::~Place() {
    if (!outbox || filled) return;
    try {
        // Even an empty fallback goes through fill, since closing the part releases the messages
        // behind it.
        fill(fallback ? fallback : [] {});
    } catch (const std::exception& failure) {
        if (outbox->failureReport) outbox->failureReport(failure);
    } catch (...) {
    }
}

void Outbox::Place::fill(const std::function<void()>& make) {
    if (filled) return;
    if (!outbox) return;  // moved from
    // Set before make runs, so if make throws, the destructor does not run the fallback too.
    filled = true;
    outbox->fill(connection, index, make);
}

Outbox::Place Outbox::reserve(const std::shared_ptr<kavro::net::Socket>& connection,
                              std::function<void()> fallback) {
    if (!connection) return Place(*this, {}, 0, std::move(fallback));
    auto [found, added] = queues.try_emplace(connection);
    Queue& queue = found->second;
    if (added) queue.socket = connection;
    queue.parts.push_back(Part{true, {}});
    return Place(*this, connection, queue.first + queue.parts.size() - 1, std::move(fallback));
}

void Outbox::fill(const std::weak_ptr<kavro::net::Socket>& connection, uint64_t place,
                  const std::function<void()>& make) {
    const auto found = queues.find(connection);
    // Tested before the subtraction, which would wrap around for an unsigned place below first.
    if (found == queues.end() || place < found->second.first ||
        place - found->second.first >= found->second.parts.size() ||
        !found->second.parts[place - found->second.first].open) {
        make();  // a place of no connection: what it sends goes out as sent
        return;
    }
    // make may fill another place, so the outer filling is put back afterwards, also on a throw.
    const std::optional<Filling> outer = filling;
    filling = Filling{found, place};
    try {
        make();
    } catch (...) {
        filling = outer;
        found->second.parts[place - found->second.first].open = false;
        flush(found);
        throw;
    }
    filling = outer;
    found->second.parts[place - found->second.first].open = false;
    flush(found);
}

size_t Outbox::size() const {
    size_t count = 0;
    for (const auto& [socket, queue] : queues) {
        for (const Part& part : queue.parts) count += part.open ? 1 : part.messages.size();
    }
    return count;
}

void Outbox::flush(Queues::iterator found) {
    Queue& queue = found->second;
    while (!queue.parts.empty() && !queue.parts.front().open) {
        std::vector<std::string> messages = std::move(queue.parts.front().messages);
        queue.parts.pop_front();
        // Moves in step with pop_front, or the numbers held by waiting places would point at wrong
        // parts.
        ++queue.first;
        if (auto socket = queue.socket.lock()) {
            for (std::string& message : messages) socket->send(std::move(message));
        }
    }
    // An outer fill of this connection keeps its part open, so its queue stays while it runs.
    if (queue.parts.empty()) queues.erase(found);
}
