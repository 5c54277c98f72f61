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

uint64_t Outbox::reserve() {
    parts.push_back(Part{true, {}});
    return firstPart + parts.size() - 1;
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
