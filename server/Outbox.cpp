#include "Outbox.h"

#include <utility>

#include "kavro/net/Socket.h"

void Outbox::send(const std::shared_ptr<kavro::net::Socket>& socket, std::string text) {
    if (!socket) return;
    if (filling) {
        parts[*filling - firstPart].messages.push_back({socket, std::move(text)});
        return;
    }
    if (parts.empty()) {
        socket->send(std::move(text));
        return;
    }
    if (parts.empty() || parts.back().open) parts.emplace_back();
    parts.back().messages.push_back({socket, std::move(text)});
}

Outbox::Place::Place(Outbox& outbox, uint64_t index, std::function<void()> fallback)
    : outbox(&outbox), index(index), fallback(std::move(fallback)) {}

Outbox::Place::Place(Place&& other) noexcept
    : outbox(std::exchange(other.outbox, nullptr)),
      index(other.index),
      fallback(std::move(other.fallback)),
      filled(other.filled) {}

Outbox::Place::~Place() {
    if (!outbox || filled) return;
    try {
        fill(fallback ? fallback : [] {});
    } catch (const std::exception& failure) {
        if (outbox->failureReport) outbox->failureReport(failure);
    } catch (...) {
    }
}

void Outbox::Place::fill(const std::function<void()>& make) {
    if (filled) return;
    if (!outbox) return;  // moved from
    filled = true;
    outbox->fill(index, make);
}

Outbox::Place Outbox::reserve(std::function<void()> fallback) {
    parts.push_back(Part{true, {}});
    return Place(*this, firstPart + parts.size() - 1, std::move(fallback));
}

void Outbox::fill(uint64_t place, const std::function<void()>& make) {
    if (place < firstPart || place - firstPart >= parts.size() || !parts[place - firstPart].open) {
        make();
        return;
    }
    const std::optional<uint64_t> outer = filling;
    filling = place;
    try {
        make();
    } catch (...) {
        filling = outer;
        parts[place - firstPart].open = false;
        flush();
        throw;
    }
    filling = outer;
    parts[place - firstPart].open = false;
    flush();
}

size_t Outbox::size() const {
    size_t count = 0;
    for (const Part& part : parts) count += part.open ? 1 : part.messages.size();
    return count;
}

void Outbox::flush() {
    if (filling) return;
    while (!parts.empty() && !parts.front().open) {
        std::vector<Message> messages = std::move(parts.front().messages);
        parts.pop_front();
        ++firstPart;
        for (Message& message : messages) {
            if (auto socket = message.socket.lock()) socket->send(std::move(message.text));
        }
    }
}
