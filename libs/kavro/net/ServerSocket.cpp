/*
 * Runs a listening socket on one network thread: listen binds and starts it, and run repeats
 * passes until the status leaves CONNECTED, then closes everything and posts DISCONNECTED. Other
 * threads steer it through atomics and small locked fields: accept arms a flag and ends the sleep,
 * disconnect changes the status, and notice leaves acceptance numbers for a pass to pick up.
 * Between passes connections are remembered by acceptance number, not by pointer, so a number
 * whose connection has gone is simply not found.
 */
#include "kavro/net/ServerSocket.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "kavro/net/ListenSocket.h"
#include "kavro/net/SocketEvent.h"
#include "kavro/util/Debugger.h"
#include "kavro/util/InterruptedException.h"
#include "kavro/util/Thread.h"
#include "kavro/util/WorkerPool.h"

namespace kavro::net {

namespace {
constexpr uint64_t ALWAYS_READ = UINT64_MAX;
// A pass with at least two slices of this many connections to look at is shared out.
constexpr size_t SLICE = 64;
constexpr size_t MAX_HELPERS = 3;
}  // namespace

thread_local const ServerSocket* ServerSocket::passOwner = nullptr;

ServerSocket::ServerSocket(util::EventDispatcher& dispatcher, SocketListener* listener)
    : ServerSocket(dispatcher, listener, Protocol::DEFAULT_MSG_BUF_SIZE) {}

ServerSocket::ServerSocket(util::EventDispatcher& dispatcher, SocketListener* listener, int32_t size)
    : Socket(dispatcher, listener, size, true) {}

ServerSocket::~ServerSocket() {
    std::lock_guard lock(threadGuard);
    if (thread.joinable()) {
        // The last owner may be the network thread itself, at its very end.
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
}

std::string ServerSocket::toString() const {
    return "[sockets=" + std::to_string(socketCount.load()) +
           ", accepting=" + (accepting.load() ? "true" : "false") + "]";
}

bool ServerSocket::isListening() const {
    return status.load() == CONNECTED;
}

bool ServerSocket::isAccepting() const {
    return accepting.load();
}

void ServerSocket::accept() {
    if (status.load() != CONNECTED) return;
    bool off = false;
    if (!accepting.compare_exchange_strong(off, true)) return;
    // The socket may have stopped listening since the check above; a flag armed now would let the next
    // listen accept a connection nobody asked for.
    if (status.load() != CONNECTED) {
        accepting.store(false);
        return;
    }
    // After a failed accept the normal pacing applies, so a lasting failure (no descriptors left) cannot
    // spin.
    if (lastAcceptFailed.load()) return;
    {
        // The flag is set under the lock that sleepPass holds while testing it, so the wake-up
        // cannot fall between that test and the wait. Set while the thread is busy, it makes the
        // next sleep return at once.
        std::lock_guard lock(sleepGuard);
        wakeUp = true;
    }
    sleepSignal.notify_all();
}

void ServerSocket::disconnect() {
    accepting.store(false);
    Socket::disconnect();
}

void ServerSocket::listen(int32_t portAsked) {
    if (status.load() != DISCONNECTED) return;
    if (portAsked < 0 || portAsked > 65535) {
        postEvent(SocketEvent::INVALID_PORT, std::nullopt, std::nullopt, portAsked);
        return;
    }
    // Null when no shared_ptr holds this object; bound below then stays closed and the call ends
    // in LISTEN_FAILED.
    auto self = std::static_pointer_cast<ServerSocket>(weak_from_this().lock());
    std::lock_guard lock(threadGuard);
    // Another listen may have started in the meantime: then this one does nothing.
    if (status.load() != DISCONNECTED) return;
    // The previous network thread has published DISCONNECTED; let it finish before its members are reused.
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
    Channel bound = self ? Channel::openListening(portAsked) : Channel();
    if (!bound.isOpen()) {
        postEvent(SocketEvent::LISTEN_FAILED, std::nullopt, std::nullopt, portAsked);
        return;
    }
    localPort.store(bound.getLocalPort());
    channel = std::move(bound);
    port.store(portAsked);
    accepting.store(false);
    lastAcceptFailed.store(false);
    status.store(CONNECTING);
    // The thread starts last, so run finds the channel, the ports and the flags already set. The
    // lambda's own shared_ptr keeps the object alive during run; its reset may drop the last
    // owner, which then runs the destructor on this very thread.
    thread = std::thread([self]() mutable {
        self->run();
        self.reset();
    });
}

void ServerSocket::sleepPass(int64_t ms) {
    // The deadline is fixed once, so a spurious wake-up waits only for what is left, not for the
    // full time again. Less than 1 ms left rounds down to 0 and ends the sleep.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    try {
        std::unique_lock lock(sleepGuard);
        while (!wakeUp) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) break;
            util::Thread::wait(sleepSignal, lock, left);
        }
        wakeUp = false;
    } catch (const util::InterruptedException&) {
        disconnect();
    }
}

// pollReadable stamps the current pass number, so a mark goes stale by itself when the next pass
// begins and nothing has to clear it.
bool ServerSocket::isReadable(const ListenSocket& connection) const {
    return connection.readyPass == pass || connection.readyPass == ALWAYS_READ;
}

void ServerSocket::pollReadable() {
    if (poller < 0) return;
    // epoll_wait demands room for at least one event; the extra entry gives that even for an empty
    // list. The zero timeout makes it return at once, and a failure returns -1, which skips the
    // loop.
    const size_t capacity = sockets.size() + 1;
    readyEvents.resize(capacity * sizeof(epoll_event));
    auto* events = reinterpret_cast<epoll_event*>(readyEvents.data());
    const int n = ::epoll_wait(poller, events, static_cast<int>(capacity), 0);
    for (int i = 0; i < n; ++i) {
        const uint64_t sequence = events[i].data.u64;
        const size_t index = find(sequence);
        if (index == sockets.size()) continue;
        sockets[index]->readyPass = pass;
        due.push_back(sequence);
    }
}

void ServerSocket::notice(uint64_t sequence) {
    std::lock_guard lock(noticeGuard);
    notices.push_back(sequence);
}

// A binary search. With acceptance numbers 3, 5 and 9, looking for 5 gives index 1, while 6 lands
// on 9, does not match and gives 3, the list's size.
size_t ServerSocket::find(uint64_t sequence) const {
    // The list is in acceptance order, so acceptance numbers rise along it.
    auto at =
        std::lower_bound(sockets.begin(), sockets.end(), sequence,
                         [](const std::shared_ptr<ListenSocket>& s, uint64_t n) { return s->sequence < n; });
    if (at == sockets.end() || (*at)->sequence != sequence) return sockets.size();
    return static_cast<size_t>(at - sockets.begin());
}

// One buffer for each thread, since the slices of a pass may read at the same time. The next read
// on the same thread overwrites it, so received bytes must be decoded before another connection is
// visited.
uint8_t* ServerSocket::receiveBuffer() {
    thread_local std::vector<uint8_t> buffer;
    const auto size = static_cast<size_t>(protocol.getBufferSize());
    if (buffer.size() < size) buffer.assign(size, 0);
    return buffer.data();
}

bool ServerSocket::visit(ListenSocket& connection, const std::optional<std::string>& broadcast,
                         std::vector<uint64_t>& busy) {
    if (broadcast && connection.getStatus() == CONNECTED) connection.send(*broadcast);
    if (connection.proceed()) return true;
    if (connection.needsAttention()) busy.push_back(connection.sequence);
    return false;
}

// Tried once per run of the network thread, whatever the outcome. 8 cores give min(3, 7) = 3
// helpers and 2 cores give 1; with 1 core, or 0 when the platform cannot tell, no pool is made and
// passes stay on the network thread.
bool ServerSocket::haveHelpers() {
    if (!helpersTried) {
        helpersTried = true;
        const size_t cores = std::thread::hardware_concurrency();
        const size_t count = std::min(MAX_HELPERS, cores > 1 ? cores - 1 : 0);
        if (count > 0) helpers = std::make_unique<util::WorkerPool>(count);
    }
    return helpers && helpers->size() > 0;
}

void ServerSocket::proceedConnections(const std::optional<std::string>& broadcast) {
    due.swap(carried);
    carried.clear();
    pollReadable();
    {
        std::lock_guard lock(noticeGuard);
        due.insert(due.end(), notices.begin(), notices.end());
        notices.clear();
    }
    visits.clear();
    // A broadcast concerns the whole list, and one unwatched connection is enough to make a pass
    // walk it all. Otherwise sorting brings the gathered numbers into list order, and removing
    // repeats keeps a connection that was carried, readable and noticed at once from being visited
    // twice, possibly by two threads.
    if (broadcast || alwaysRead > 0) {
        for (const auto& connection : sockets) visits.push_back(connection.get());
    } else {
        std::sort(due.begin(), due.end());
        due.erase(std::unique(due.begin(), due.end()), due.end());
        for (const uint64_t sequence : due) {
            const size_t index = find(sequence);
            if (index != sockets.size()) visits.push_back(sockets[index].get());
        }
    }
    due.clear();
    bool closed = false;
    // Rounds up: 64 visits make 1 slice and stay on this thread, 65 make 2, 130 make 3.
    const size_t sliceCount = (visits.size() + SLICE - 1) / SLICE;
    if (sliceCount < 2 || !haveHelpers()) {
        // visit stands before the || so that it still runs once closed is true.
        for (ListenSocket* connection : visits) closed = visit(*connection, broadcast, carried) || closed;
    } else {
        // Grown before the helpers start, so each index has its own Slice and the vector does not
        // move under them. Events are held rather than posted because slices may finish in a
        // different order from the list.
        if (slices.size() < sliceCount) slices.resize(sliceCount);
        helpers->run(sliceCount, [&](size_t index) {
            Slice& slice = slices[index];
            const ServerSocket* const outer = passOwner;
            passOwner = this;
            holdEvents(&slice.events);
            const size_t end = std::min(visits.size(), (index + 1) * SLICE);
            for (size_t i = index * SLICE; i < end; ++i) {
                slice.closed = visit(*visits[i], broadcast, slice.busy) || slice.closed;
            }
            holdEvents(nullptr);
            passOwner = outer;
        });
        for (size_t index = 0; index < sliceCount; ++index) {
            Slice& slice = slices[index];
            postHeld(slice.events);
            carried.insert(carried.end(), slice.busy.begin(), slice.busy.end());
            slice.busy.clear();
            closed = slice.closed || closed;
            slice.closed = false;
        }
    }
    // These are raw pointers to connections the list owns, so they go before the erase below can
    // free one. When the last unwatched connection is erased, alwaysRead is back at 0 and passes
    // again visit only the gathered numbers.
    visits.clear();
    if (closed) {
        std::erase_if(sockets, [this](const std::shared_ptr<ListenSocket>& connection) {
            if (connection->getStatus() != DISCONNECTED) return false;
            if (connection->readyPass == ALWAYS_READ) --alwaysRead;
            return true;
        });
        socketCount.store(sockets.size());
    }
    // Notices that arrived during this pass are looked at in the next one.
}

void ServerSocket::acceptOne(const std::shared_ptr<ServerSocket>& self) {
    Channel accepted;
    const Channel::Result result = channel.accept(accepted);
    // Nobody is waiting: accepting stays armed and the next pass tries again.
    if (result.status == Channel::Status::WOULD_BLOCK) return;
    std::string peerHost;
    int32_t peerPort = -1;
    if (result.status == Channel::Status::FAILED || !accepted.getPeer(peerHost, peerPort)) {
        accepted.close();
        accepting.store(false);
        lastAcceptFailed.store(true);
        postEvent(SocketEvent::ACCEPT_FAILED, std::nullopt, std::nullopt, port.load());
        return;
    }
    auto connection = std::make_shared<ListenSocket>(std::move(accepted), self, protocol.getMsgBufSize());
    connection->sequence = ++nextSequence;
    // Disarmed before CONNECTED is posted, so an accept called in answer to that event is not
    // wiped out.
    accepting.store(false);
    lastAcceptFailed.store(false);
    if (poller >= 0) {
        epoll_event interest{};
        // Level-triggered: bytes left unread in one pass are reported again in the next.
        interest.events = EPOLLIN | EPOLLRDHUP;
        interest.data.u64 = connection->sequence;
        if (::epoll_ctl(poller, EPOLL_CTL_ADD, connection->channel.getDescriptor(), &interest) != 0) {
            connection->readyPass = ALWAYS_READ;
            ++alwaysRead;
        }
    } else {
        connection->readyPass = ALWAYS_READ;
        ++alwaysRead;
    }
    sockets.push_back(connection);
    socketCount.store(sockets.size());
    connection->postEvent(SocketEvent::CONNECTED, std::nullopt, connection->getHost(), connection->getPort());
}

void ServerSocket::run() {
    util::Debugger::println("ServerSocket thread started.", util::Debugger::DEBUG);
    networkThread.store(std::this_thread::get_id());
    auto self = std::static_pointer_cast<ServerSocket>(shared_from_this());
    poller = ::epoll_create1(EPOLL_CLOEXEC);
    alwaysRead = 0;
    due.clear();
    carried.clear();
    {
        std::lock_guard lock(noticeGuard);
        notices.clear();
    }
    // Read once, so a later setSleepTime counts only from the next listen on.
    const int32_t sleepTime = protocol.getSleepTime();

    while (status.load() == CONNECTING) {
        int32_t expected = CONNECTING;
        // The exchange fails when disconnect has already moved the status to DISCONNECTING: then
        // no CONNECTED event goes out, the loops end and the closing part below still runs.
        if (channel.isOpen() && status.compare_exchange_strong(expected, CONNECTED)) {
            postEvent(SocketEvent::CONNECTED, std::nullopt, std::nullopt, port.load());
        }
        sleepPass(sleepTime);
    }

    while (status.load() == CONNECTED) {
        if (passGate) {
            passGate();
            if (status.load() != CONNECTED) break;
        }
        ++pass;
        bool sleep = true;
        if (accepting.load()) {
            const size_t before = sockets.size();
            acceptOne(self);
            if (sockets.size() != before) sleep = false;
        }
        const std::optional<std::string> broadcast = takeQueued();
        int32_t multiplier = 5;
        if (!sockets.empty()) {
            multiplier = 1;
            proceedConnections(broadcast);
        }
        // Handed to every connection, or dropped when there is none: no longer this socket's output.
        if (broadcast) releaseTaken();
        passCount.fetch_add(1);
        if (sleep) sleepPass(static_cast<int64_t>(sleepTime) * multiplier);
    }

    for (const auto& connection : sockets) {
        connection->disconnect();
        connection->proceed();
    }
    sockets.clear();
    socketCount.store(0);
    carried.clear();
    {
        std::lock_guard lock(noticeGuard);
        notices.clear();
    }
    channel.close();
    if (poller >= 0) ::close(poller);
    poller = -1;
    readyEvents = std::vector<uint8_t>();
    helpers.reset();
    helpersTried = false;
    slices = std::vector<Slice>();
    accepting.store(false);
    const int32_t oldPort = port.load();
    port.store(-1);
    localPort.store(-1);
    // The queue and the port are reset before the status says DISCONNECTED, so a listen that follows at once
    // keeps what it sets.
    clearQueue();
    // From here another thread's listen may go ahead, but it joins this thread before it reuses
    // the members, so the lines below still finish first.
    status.store(DISCONNECTED);
    postEvent(SocketEvent::DISCONNECTED, std::nullopt, std::nullopt, oldPort);
    networkThread.store(std::thread::id());
    util::Debugger::println("ServerSocket thread stopped.", util::Debugger::DEBUG);
}

}  // namespace kavro::net
