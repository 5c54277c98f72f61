// net-load: N client connections on loopback against an echo listener built on ServerSocket, run in a child
// process so its CPU time and memory can be read from /proc.
//
//   net-load [connections...]   (default: 100 1000 10000)
//
// For each N: connect N clients (the listener re-arms accepting after every new connection, as the game
// server does), let each send a ping message and wait for its echo, again and again for a fixed time, and
// report round trips per second, median and 99th percentile latency, the listener's CPU share of one core and
// its resident memory per connection. Then the same N connections stay idle for a while and the listener's
// CPU share is reported. Every request loop is bounded in count and time and talks to 127.0.0.1 only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kavro/net/ListenSocket.h"
#include "kavro/net/Protocol.h"
#include "kavro/net/ServerSocket.h"
#include "kavro/net/SocketEvent.h"
#include "kavro/net/SocketListener.h"
#include "kavro/util/EventDispatcher.h"

using namespace kavro::net;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int LOAD_SECONDS = 8;
constexpr int IDLE_SECONDS = 10;
constexpr int CONNECT_LIMIT_SECONDS = 400;

void raiseFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The echo listener: answers every message with the same text, re-arms accepting after each new connection.
class Echo : public SocketListener {
  public:
    std::shared_ptr<ServerSocket> server;
    std::atomic<int> port{-1};
    void handleSocketEvent(const std::shared_ptr<const SocketEvent>& event) override {
        const auto* source = event->getSource();
        switch (event->getID()) {
            case SocketEvent::CONNECTED:
                if (source == static_cast<const Socket*>(server.get())) port = server->getLocalPort();
                server->accept();
                break;
            case SocketEvent::ACCEPT_FAILED:
                server->accept();
                break;
            case SocketEvent::DATA_RECEIVED:
                if (event->getSocket()) event->getSocket()->send(*event->getData());
                break;
            default:
                break;
        }
    }
};

[[noreturn]] void runListener(int reportFd) {
    raiseFileLimit();
    kavro::util::EventDispatcher dispatcher;
    Echo echo;
    echo.server = std::make_shared<ServerSocket>(dispatcher, &echo);
    echo.server->listen(0);
    while (echo.port.load() < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int port = echo.port.load();
    if (::write(reportFd, &port, sizeof port) != sizeof port) std::_Exit(1);
    // Runs until the parent kills it.
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

struct ProcessSample {
    double cpuSeconds = 0;
    long rssKiB = 0;
};

ProcessSample sample(pid_t pid) {
    ProcessSample s;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), {});
    const size_t close = all.rfind(')');
    if (close != std::string::npos) {
        std::vector<std::string> fields;
        size_t pos = close + 2;
        while (pos < all.size()) {
            size_t next = all.find(' ', pos);
            if (next == std::string::npos) next = all.size();
            fields.push_back(all.substr(pos, next - pos));
            pos = next + 1;
        }
        // Fields after the name start at state (3): utime is 14, stime 15.
        if (fields.size() > 13) {
            const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
            s.cpuSeconds = (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
        }
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) s.rssKiB = std::atol(line.c_str() + 6);
    }
    return s;
}

struct Client {
    int fd = -1;
    size_t received = 0;
    Clock::time_point sentAt;
    bool waiting = false;
};

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

double percentile(std::vector<double>& values, double p) {
    if (values.empty()) return 0;
    const size_t k = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<long>(k), values.end());
    return values[k];
}

void runRound(int n) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        runListener(pipeFds[1]);
    }
    ::close(pipeFds[1]);
    int port = -1;
    if (::read(pipeFds[0], &port, sizeof port) != sizeof port) {
        std::printf("listener did not start\n");
        return;
    }
    ::close(pipeFds[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const ProcessSample base = sample(child);

    // Connect the clients, keeping at most MAX_PENDING of them in the listener's backlog at a time; each
    // sends one request at once, and its first answer shows it was admitted (one accept per arm, re-armed by
    // the dispatcher).
    std::vector<Client> clients(static_cast<size_t>(n));
    Protocol framing;
    const std::string request = framing.encode("<msg id=\"ping\" time=\"5\"/>");
    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    std::vector<double> latencies;
    latencies.reserve(1 << 20);
    long roundTrips = 0;
    long answered = 0;
    std::vector<epoll_event> ready(4096);
    auto pump = [&](Clock::time_point until, bool measure, bool resend) {
        while (Clock::now() < until) {
            const int count = ::epoll_wait(poller, ready.data(), static_cast<int>(ready.size()), 20);
            if (count <= 0 && !measure && !resend) return;
            for (int k = 0; k < count; ++k) {
                Client& c = clients[ready[k].data.u64];
                char buffer[4096];
                const ssize_t got = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (got <= 0) continue;
                c.received += static_cast<size_t>(got);
                while (c.waiting && c.received >= request.size()) {
                    c.received -= request.size();
                    c.waiting = false;
                    ++answered;
                    if (measure) {
                        latencies.push_back(
                            std::chrono::duration<double, std::milli>(Clock::now() - c.sentAt).count());
                        ++roundTrips;
                    }
                    if (resend) {
                        c.sentAt = Clock::now();
                        c.waiting = ::send(c.fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                                    static_cast<ssize_t>(request.size());
                    }
                }
            }
        }
    };
    auto sendRequest = [&](Client& c) {
        c.sentAt = Clock::now();
        c.waiting = ::send(c.fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                    static_cast<ssize_t>(request.size());
    };
    constexpr long MAX_PENDING = 1000;
    const auto connectStart = Clock::now();
    const auto admitDeadline = connectStart + std::chrono::seconds(CONNECT_LIMIT_SECONDS);
    size_t opened = 0;
    while (Clock::now() < admitDeadline && answered < n) {
        while (opened < clients.size() && static_cast<long>(opened) - answered < MAX_PENDING) {
            Client& c = clients[opened];
            c.fd = connectTo(port);
            if (c.fd < 0) {
                std::printf("N=%d: connect failed: %s\n", n, std::strerror(errno));
                break;
            }
            epoll_event interest{};
            interest.events = EPOLLIN;
            interest.data.u64 = opened;
            ::epoll_ctl(poller, EPOLL_CTL_ADD, c.fd, &interest);
            sendRequest(c);
            ++opened;
        }
        pump(Clock::now() + std::chrono::milliseconds(50), false, false);
    }
    const double admitSeconds = std::chrono::duration<double>(Clock::now() - connectStart).count();
    const long waitingLeft =
        std::count_if(clients.begin(), clients.end(), [](const Client& c) { return c.waiting; });

    // Idle phase: every client connected, nothing sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const ProcessSample idleStart = sample(child);
    const auto idleBegin = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(IDLE_SECONDS));
    const ProcessSample idleEnd = sample(child);
    const double idleWall = std::chrono::duration<double>(Clock::now() - idleBegin).count();

    // Load phase.
    for (auto& c : clients)
        if (c.fd >= 0) sendRequest(c);
    const ProcessSample loadStart = sample(child);
    const auto loadBegin = Clock::now();
    pump(loadBegin + std::chrono::seconds(LOAD_SECONDS), true, true);
    const double loadWall = std::chrono::duration<double>(Clock::now() - loadBegin).count();
    const ProcessSample loadEnd = sample(child);

    std::printf(
        "N=%-6d admitted in %.1f s (%ld unanswered)  round trips/s %.0f  median %.1f ms  p99 %.1f ms  "
        "listener CPU %.2f%% (load)  %.3f%% (idle)  RSS/connection %.2f KiB (idle, %ld KiB base)\n",
        n, admitSeconds, waitingLeft, static_cast<double>(roundTrips) / loadWall, percentile(latencies, 0.5),
        percentile(latencies, 0.99), 100.0 * (loadEnd.cpuSeconds - loadStart.cpuSeconds) / loadWall,
        100.0 * (idleEnd.cpuSeconds - idleStart.cpuSeconds) / idleWall,
        static_cast<double>(idleEnd.rssKiB - base.rssKiB) / n, base.rssKiB);
    std::fflush(stdout);

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(poller);
    for (auto& c : clients)
        if (c.fd >= 0) ::close(c.fd);
}

}  // namespace

int main(int argc, char** argv) {
    raiseFileLimit();
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<int> rounds;
    for (int i = 1; i < argc; ++i) rounds.push_back(std::atoi(argv[i]));
    if (rounds.empty()) rounds = {100, 1000, 10000};
    for (int n : rounds) {
        if (n > 0 && n <= 15000) runRound(n);
    }
    return 0;
}
