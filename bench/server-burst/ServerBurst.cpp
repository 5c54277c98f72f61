// server-burst: what the real game server keeps resident after bursts of large replies. It starts the
// server in a fresh data folder holding a full highscore list of long names and one large map, logs N
// players in over loopback, and then, B times: every player asks L highscore lists at once and reads all the
// replies; M of the players ask K times for the map and read nothing, and once the server has made those
// replies (its processor time has gone quiet) they vanish 5 s later (and log in again). Then every player
// logs out. It prints the server's resident size before, with the players logged in, at its highest in each
// part of each burst and after it, at its peak, and at the given times after the last player left, with where
// it sits then, and the processor time each burst took.
//
//   server-burst [--clients N] [--lists L] [--map-clients M] [--map-asks K] [--bursts B]
//                [--entries E] [--name-length C] [--map-bytes S] [--after S1,S2,...]
//                [--server PATH] [--env NAME=VALUE]... [--window W] [--timeout-seconds T]
//                [-- server options...]
//
// --env sets a variable for the server only (LD_PRELOAD, GLIBC_TUNABLES, MALLOC_CONF), so the same binary
// can be measured with other heap settings. The defaults: 1,000 players, ten lists of 99 entries (bodies of
// 43,498 bytes), 100 players asking a 1,000,000-byte map three times, twice, and the sizes 15 s and 60 s
// after the last player left.
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "BurstClient.h"
#include "ServerProcess.h"
#include "SystemSettings.h"
#include "TemporaryFolder.h"

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point programStart = Clock::now();

double nowMs() {
    return std::chrono::duration<double, std::milli>(Clock::now() - programStart).count();
}

// The map's name in the data folder (a plain identifier, as the server makes them).
constexpr const char* MAP_ID = "T20260101000000M000";

struct Options {
    int clients = 1000;
    int lists = 10;
    int mapClients = 100;
    int mapAsks = 3;
    int bursts = 2;
    int entries = 99;
    int nameLength = 343;
    long mapBytes = 1000000;
    std::vector<double> after{15, 60};
    std::string server;
    std::vector<std::pair<std::string, std::string>> environment;
    int window = 200;
    double timeoutSeconds = 300;
    std::vector<std::string> serverArguments;
};

[[noreturn]] void usage(const std::string& why) {
    std::cerr
        << "server-burst: " << why << "\n"
        << "usage: server-burst [--clients N] [--lists L] [--map-clients M] [--map-asks K] [--bursts B]\n"
           "                    [--entries E] [--name-length C] [--map-bytes S] [--after S1,S2,...]\n"
           "                    [--server PATH] [--env NAME=VALUE]... [--window W]\n"
           "                    [--timeout-seconds T] [-- server options...]\n";
    std::exit(2);
}

long numberAfter(const std::string& word, const std::string& text) {
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || n < 0) usage("not a number after " + word);
    return n;
}

Options parse(int argc, char** argv) {
    Options o;
    o.server = systest::SystemSettings::serverPath();
    using Setter = std::function<void(const std::string& word, const std::string& value)>;
    auto count = [](int& field) {
        return [&field](const std::string& w, const std::string& v) {
            field = static_cast<int>(numberAfter(w, v));
        };
    };
    const std::map<std::string, Setter> setters = {
        {"--clients", count(o.clients)},
        {"--lists", count(o.lists)},
        {"--map-clients", count(o.mapClients)},
        {"--map-asks", count(o.mapAsks)},
        {"--bursts", count(o.bursts)},
        {"--entries", count(o.entries)},
        {"--name-length", count(o.nameLength)},
        {"--window", count(o.window)},
        {"--map-bytes", [&](const std::string& w, const std::string& v) { o.mapBytes = numberAfter(w, v); }},
        {"--timeout-seconds",
         [&](const std::string& w, const std::string& v) {
             o.timeoutSeconds = static_cast<double>(numberAfter(w, v));
         }},
        {"--after",
         [&](const std::string& w, const std::string& v) {
             o.after.clear();
             std::stringstream list(v);
             for (std::string item; std::getline(list, item, ',');) {
                 o.after.push_back(static_cast<double>(numberAfter(w, item)));
             }
             std::sort(o.after.begin(), o.after.end());
         }},
        {"--server", [&](const std::string&, const std::string& v) { o.server = v; }},
        {"--env",
         [&](const std::string&, const std::string& v) {
             const size_t equals = v.find('=');
             if (equals == std::string::npos || equals == 0) usage("--env needs NAME=VALUE");
             o.environment.emplace_back(v.substr(0, equals), v.substr(equals + 1));
         }},
    };
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") {
            o.serverArguments.assign(argv + i + 1, argv + argc);
            break;
        }
        const auto setter = setters.find(word);
        if (setter == setters.end()) usage("unknown option " + word);
        if (i + 1 >= argc) usage("missing value after " + word);
        setter->second(word, argv[++i]);
    }
    if (o.clients < 1) usage("--clients must be at least 1");
    o.mapClients = std::min(o.mapClients, o.clients);
    o.nameLength = std::max(1, o.nameLength);
    o.window = std::max(1, o.window);
    if (o.server.empty()) usage("no server binary: give --server");
    return o;
}

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out.flush());
}

// The server's own form of a highscore list: entries of descending value, each name of the given length.
std::string scoreFile(int entries, int nameLength) {
    std::string text = "<list name=\"Highscore list\">\n";
    for (int i = 0; i < entries; ++i) {
        char userid[32];
        std::snprintf(userid, sizeof userid, "T20260101000000M%03d", i % 1000);
        std::string name = "Burst" + std::to_string(i) + " ";
        name.append(static_cast<size_t>(std::max(0, nameLength - static_cast<int>(name.size()))), 'x');
        text += "  <highscore userid=\"" + std::string(userid) + "\" name=\"" + name + "\" value=\"" +
                std::to_string(9000 - i) + "\" female=\"false\" level20=\"false\"/>\n";
    }
    return text + "</list>\n";
}

// A map of about the given size: rows of tiles.
std::string mapFile(long bytes) {
    std::string text = "<map name=\"burst\">\n";
    for (int row = 0; static_cast<long>(text.size()) < bytes - 7; ++row) {
        std::string line = "<row y=\"" + std::to_string(row) + "\">";
        for (int x = 0; x < 16; ++x) line += "<tile x=\"" + std::to_string(x) + "\" kind=\"grass\"/>";
        line += "</row>\n";
        if (static_cast<long>(text.size() + line.size()) > bytes - 7) break;
        text += line;
    }
    text += "</map>\n";
    return text;
}

double mib(int64_t kib) {
    return static_cast<double>(kib) / 1024.0;
}

// Resident memory of the process's mappings by kind, in KiB, from /proc/<pid>/smaps.
struct Where {
    int64_t heap = 0;       // [heap]: the main arena
    int64_t anonymous = 0;  // other anonymous mappings: thread arenas, large blocks, stacks
    int64_t files = 0;      // the program, its libraries and other mapped files
};

Where whereItSits(pid_t pid) {
    Where where;
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    enum { HEAP, ANONYMOUS, FILES } kind = ANONYMOUS;
    for (std::string line; std::getline(smaps, line);) {
        if (line.empty()) continue;
        const size_t colon = line.find(':');
        const bool field = colon != std::string::npos && colon + 1 < line.size() && line[colon + 1] == ' ' &&
                           line.find(' ') > colon;
        if (!field) {
            // A mapping's first line: range, permissions, offset, device, inode, then the path if any.
            std::istringstream words(line);
            std::string range, permissions, offset, device, inode, path;
            words >> range >> permissions >> offset >> device >> inode;
            std::getline(words, path);
            path.erase(0, path.find_first_not_of(' '));
            kind = path == "[heap]" ? HEAP : path.empty() || path.front() == '[' ? ANONYMOUS : FILES;
            continue;
        }
        if (line.rfind("Rss:", 0) == 0) {
            const int64_t kib = std::stoll(line.substr(4));
            (kind == HEAP ? where.heap : kind == ANONYMOUS ? where.anonymous : where.files) += kib;
        }
    }
    return where;
}

// Processor seconds of the server and of its busiest thread between two readings.
struct Effort {
    double process = 0;
    double busiestThread = 0;
};

class Run {
  public:
    Run(const Options& options, systest::ServerProcess& process)
        : options(options), process(process), epoll(::epoll_create1(EPOLL_CLOEXEC)) {
        for (int i = 0; i < options.clients; ++i) clients.emplace_back(i, options.timeoutSeconds * 1000);
        registered.assign(clients.size(), {-1, 0});
    }
    ~Run() { ::close(epoll); }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    std::vector<BurstClient> clients;

    // Keeps the epoll set in step with client i.
    void track(size_t i) {
        const BurstClient& client = clients[i];
        const bool finished = client.getState() == BurstClient::State::Gone || client.isFailed();
        const int fd = finished ? -1 : client.fd();
        const uint32_t events = (client.wantsRead() ? EPOLLIN : 0u) | (client.wantsWrite() ? EPOLLOUT : 0u);
        auto& [registeredFd, registeredEvents] = registered[i];
        if (fd != registeredFd) {
            registeredFd = fd;
            registeredEvents = 0;
            if (fd < 0) return;  // a closed descriptor leaves the set by itself
            epoll_event entry{events, {.u64 = i}};
            ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &entry);
            registeredEvents = events;
        } else if (fd >= 0 && events != registeredEvents) {
            epoll_event entry{events, {.u64 = i}};
            ::epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &entry);
            registeredEvents = events;
        }
    }

    // Serves the clients until done() holds or until the time (ms on the program's clock) has come, sampling
    // the server's resident size. False when the server ended.
    bool pump(const std::function<bool()>& done, double untilMs = 1e300) {
        std::vector<epoll_event> events(1024);
        while (!done() && nowMs() < untilMs) {
            const int ready = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 20);
            const double now = nowMs();
            for (int e = 0; e < ready; ++e) {
                const size_t i = events[static_cast<size_t>(e)].data.u64;
                const uint32_t flags = events[static_cast<size_t>(e)].events;
                // A client that reads nothing still hears of an end of the connection; it then just goes.
                if (!clients[i].wantsRead() && (flags & (EPOLLHUP | EPOLLERR))) clients[i].vanish();
                clients[i].onEvent((flags & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0, (flags & EPOLLOUT) != 0,
                                   now);
                track(i);
            }
            if (now >= nextSample) {
                nextSample = now + 200;
                if (auto u = process.usage()) note(u->rssKiB);
            }
            if (now >= nextCheck) {
                nextCheck = now + 500;
                for (size_t i = 0; i < clients.size(); ++i) {
                    clients[i].checkTimeout(now);
                    track(i);
                }
                if (!process.isRunning()) {
                    std::cerr << "server-burst: the server ended (" << process.exitDescription() << ")\n";
                    return false;
                }
            }
        }
        return true;
    }

    // Serves the clients until the server spent less than a tenth of a core over a second (it has made
    // every reply asked of it), at most maxSeconds. False when the server ended.
    bool untilServerQuiet(double maxSeconds) {
        const double until = nowMs() + maxSeconds * 1000;
        auto before = process.usage();
        double at = nowMs();
        while (before && nowMs() < until) {
            if (!pump([] { return false; }, nowMs() + 1000)) return false;
            const auto after = process.usage();
            const double now = nowMs();
            if (!after) return false;
            if (after->cpuSeconds - before->cpuSeconds < 0.1 * (now - at) / 1000.0) return true;
            before = after;
            at = now;
        }
        return true;
    }

    bool allSettled(size_t from, size_t to) const {
        for (size_t i = from; i < to; ++i) {
            if (!clients[i].isSettled()) return false;
        }
        return true;
    }

    // Logs clients [from, to) in, at most the window's number at a time.
    bool enter(size_t from, size_t to) {
        size_t next = from;
        return pump([&] {
            size_t underway = 0;
            for (size_t i = from; i < next; ++i) underway += clients[i].isSettled() ? 0 : 1;
            while (next < to && underway < static_cast<size_t>(options.window)) {
                clients[next].enter(process.port(), nowMs());
                track(next);
                ++next;
                ++underway;
            }
            return next == to && underway == 0;
        });
    }

    // The resident size now (KiB), also counted into the peak.
    int64_t residentKiB() {
        auto u = process.usage();
        if (!u) return 0;
        note(u->rssKiB);
        return u->rssKiB;
    }
    int64_t sampledPeakKiB() const { return peakKiB; }
    // The highest size sampled since the last call.
    int64_t takePhasePeakKiB() { return std::exchange(phasePeakKiB, 0); }

    // The effort since the last call.
    Effort effort() {
        const auto threads = process.threadUsage();
        Effort result;
        for (const auto& thread : threads) {
            const double spent = thread.cpuSeconds - lastThreadSeconds[thread.tid];
            result.busiestThread = std::max(result.busiestThread, spent);
            lastThreadSeconds[thread.tid] = thread.cpuSeconds;
        }
        const double total = process.usage() ? process.usage()->cpuSeconds : lastProcessSeconds;
        result.process = total - lastProcessSeconds;
        lastProcessSeconds = total;
        return result;
    }

  private:
    void note(int64_t kib) {
        peakKiB = std::max(peakKiB, kib);
        phasePeakKiB = std::max(phasePeakKiB, kib);
    }

    const Options& options;
    systest::ServerProcess& process;
    int epoll;
    std::vector<std::pair<int, uint32_t>> registered;
    double nextSample = 0;
    double nextCheck = 0;
    int64_t peakKiB = 0;
    int64_t phasePeakKiB = 0;
    std::map<int, double> lastThreadSeconds;
    double lastProcessSeconds = 0;
};

// A line on the way, with the time since the start, for whoever watches the server meanwhile.
void progress(const std::string& text) {
    std::printf("%7.1f s: %s\n", nowMs() / 1000.0, text.c_str());
    std::fflush(stdout);
}

int reportFailures(const std::vector<BurstClient>& clients) {
    int failed = 0;
    for (const auto& client : clients) {
        if (!client.isFailed()) continue;
        if (++failed <= 20) std::printf("failure: %s\n", client.failure().c_str());
    }
    if (failed > 20) std::printf("... %d failures in all\n", failed);
    return failed;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    // A socket per player, here and in the server (which inherits the limit).
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    systest::TemporaryFolder scratch("vorlheim-burst");
    const std::string data = scratch.sub("data", true);
    if (!writeFile(data + "/scores.xml", scoreFile(options.entries, options.nameLength)) ||
        !writeFile(scratch.sub("data/maps", true) + "/" + MAP_ID + ".vhm", mapFile(options.mapBytes))) {
        std::cerr << "server-burst: cannot write the data folder " << data << "\n";
        return 1;
    }
    systest::ServerProcess process(options.server, data, scratch.sub("server-output.txt"));
    if (!std::getenv("VORLHEIM_ADMIN_PASSWORD"))
        process.setEnvironment("VORLHEIM_ADMIN_PASSWORD", "burst-admin");
    for (const auto& [name, value] : options.environment) process.setEnvironment(name, value);
    std::vector<std::string> arguments{"-max", std::to_string(std::min(64000, options.clients + 64))};
    arguments.insert(arguments.end(), options.serverArguments.begin(), options.serverArguments.end());
    if (!process.start(arguments, 60000)) {
        std::cerr << "server-burst: the server did not start\n" << process.output();
        return 1;
    }
    std::printf("server-burst: %s, pid %d, port %d\n", options.server.c_str(),
                static_cast<int>(process.pid()), process.port());
    for (const auto& [name, value] : options.environment)
        std::printf("  with %s=%s\n", name.c_str(), value.c_str());
    std::printf(
        "%d players; %d bursts of %d highscore lists each, then %d of them ask a %ld-byte map %d times "
        "without reading and vanish 5 s later\n",
        options.clients, options.bursts, options.lists, options.mapClients, options.mapBytes,
        options.mapAsks);
    std::fflush(stdout);

    Run run(options, process);
    auto& clients = run.clients;
    const size_t all = clients.size();
    const size_t mapped = static_cast<size_t>(options.mapClients);
    auto failedNow = [&] {
        return std::any_of(clients.begin(), clients.end(), [](const BurstClient& c) { return c.isFailed(); });
    };
    auto settle = [&](double seconds) { return run.pump([] { return false; }, nowMs() + seconds * 1000); };

    settle(3);
    const int64_t before = run.residentKiB();
    if (!run.enter(0, all) || failedNow()) {
        reportFailures(clients);
        return 1;
    }
    settle(2);
    const int64_t loggedIn = run.residentKiB();
    progress("all logged in");
    run.effort();

    struct Burst {
        double listSeconds = 0;
        Effort lists;
        Effort maps;
        double mapSeconds = 0;  // until the server went quiet
        int64_t listPeakKiB = 0;
        int64_t mapPeakKiB = 0;
        int64_t afterKiB = 0;
    };
    std::vector<Burst> bursts;
    size_t listBytes = 0;
    for (int b = 0; b < options.bursts; ++b) {
        Burst burst;
        run.takePhasePeakKiB();
        const double start = nowMs();
        for (size_t i = 0; i < all; ++i) {
            clients[i].askLists(options.lists, start);
            run.track(i);
        }
        if (!run.pump([&] { return run.allSettled(0, all); }) || failedNow()) break;
        double last = start;
        for (const auto& client : clients) last = std::max(last, client.lastReplyMs());
        burst.listSeconds = (last - start) / 1000.0;
        burst.lists = run.effort();
        burst.listPeakKiB = run.takePhasePeakKiB();
        listBytes = clients[0].listSize();

        const double mapsAsked = nowMs();
        for (size_t i = 0; i < mapped; ++i) {
            clients[i].askMaps(options.mapAsks, MAP_ID, mapsAsked);
            run.track(i);
        }
        if (!run.untilServerQuiet(options.timeoutSeconds)) break;
        burst.mapSeconds = (nowMs() - mapsAsked) / 1000.0;
        progress("burst " + std::to_string(bursts.size() + 1) + ": maps made");
        if (!settle(5)) break;
        for (size_t i = 0; i < mapped; ++i) {
            clients[i].vanish();
            run.track(i);
        }
        if (!settle(1)) break;
        burst.maps = run.effort();
        burst.mapPeakKiB = run.takePhasePeakKiB();
        // The players that vanished come back for the next burst.
        if (!run.enter(0, mapped) || failedNow()) break;
        burst.afterKiB = run.residentKiB();
        bursts.push_back(burst);
        progress("burst " + std::to_string(bursts.size()) + " done");
    }
    const bool completed = static_cast<int>(bursts.size()) == options.bursts && !failedNow();

    for (size_t i = 0; i < all; ++i) {
        clients[i].leave(nowMs());
        run.track(i);
    }
    run.pump([&] { return run.allSettled(0, all); });
    const double leftAt = nowMs();
    progress("all left");
    std::vector<int64_t> afterKiB;
    for (double seconds : options.after) {
        settle((leftAt + seconds * 1000 - nowMs()) / 1000.0);
        afterKiB.push_back(run.residentKiB());
    }
    const Where where = whereItSits(process.pid());
    const auto usage = process.usage();

    std::printf("\nhighscore list reply body: %zu bytes\n", listBytes);
    for (size_t b = 0; b < bursts.size(); ++b) {
        const Burst& burst = bursts[b];
        std::printf(
            "burst %zu: lists read in %.1f s, server CPU %.2f s (busiest thread %.2f s); maps made in %.1f "
            "s, "
            "server CPU %.2f s (busiest thread %.2f s)\n",
            b + 1, burst.listSeconds, burst.lists.process, burst.lists.busiestThread, burst.mapSeconds,
            burst.maps.process, burst.maps.busiestThread);
    }
    std::printf("\nresident size of the server (MiB):\n");
    std::printf("  %-38s %8.1f\n", "before (no clients)", mib(before));
    std::printf("  %-38s %8.1f\n", (std::to_string(all) + " logged in").c_str(), mib(loggedIn));
    for (size_t b = 0; b < bursts.size(); ++b) {
        const std::string burst = "burst " + std::to_string(b + 1);
        std::printf("  %-38s %8.1f\n", (burst + ", highest while lists go out").c_str(),
                    mib(bursts[b].listPeakKiB));
        std::printf("  %-38s %8.1f\n", (burst + ", highest while maps wait").c_str(),
                    mib(bursts[b].mapPeakKiB));
        std::printf("  %-38s %8.1f\n", ("after " + burst).c_str(), mib(bursts[b].afterKiB));
    }
    std::printf("  %-38s %8.1f (VmHWM %.1f)\n", "peak (sampled every 200 ms)", mib(run.sampledPeakKiB()),
                usage ? mib(usage->peakRssKiB) : 0.0);
    for (size_t i = 0; i < afterKiB.size(); ++i) {
        char label[64];
        std::snprintf(label, sizeof label, "%.0f s after all left", options.after[i]);
        std::printf("  %-38s %8.1f\n", label, mib(afterKiB[i]));
    }
    std::printf("  at the end: [heap] %.1f, other anonymous %.1f, files %.1f\n", mib(where.heap),
                mib(where.anonymous), mib(where.files));
    if (!afterKiB.empty()) {
        const bool met = afterKiB.back() <= 2 * loggedIn;
        std::printf("goal (the last size at most twice the logged-in size, %.1f MiB): %s\n",
                    mib(2 * loggedIn), met ? "met" : "missed");
    }
    const int failed = reportFailures(clients);
    return completed && failed == 0 ? 0 : 1;
}
