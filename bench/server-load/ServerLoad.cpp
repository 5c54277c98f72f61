// server-load: drives the real game server over loopback with N players from one epoll loop and reports
// logins per second, round-trip latency per message type, and the server's processor share and resident
// memory, while the players walk their road and while all of them are logged in and idle.
//
//   server-load [--clients N] [--server PATH | --port P --pid PID] [--data DIR] [--idle-seconds S]
//               [--chatters K] [--ignoreack A] [--tempdata 0|1] [--window W] [--think-ms T]
//               [--rest-seconds R] [--timeout-seconds T] [-- server options...]
//
// Without --port it starts the server itself in a data folder (a fresh temporary one unless --data names
// one; accounts made there are reused on the next run), with "-max" raised to fit and the open-file limit
// raised for both processes. --think-ms spreads the steps after the hold (0.5 to 1.5 times T before each);
// without it every player takes its next step at once (a burst). --ignoreack makes the last A players save
// their hero with ignoreack and a ping right behind it (a client that does not wait for its save); their
// round trips are shown apart from the others'. --tempdata 1 makes those players send a tempdatasave right
// behind the ignoreack herosave instead of the ping (the temporary data that the hero save deletes).
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LatencyTable.h"
#include "LoadPlayer.h"
#include "ServerProcess.h"
#include "SystemSettings.h"
#include "TemporaryFolder.h"

namespace {

using Clock = std::chrono::steady_clock;
// Set before main runs, so every nowMs() reading counts from program start. The steady clock keeps
// differences valid when the system's wall time is changed.
const Clock::time_point programStart = Clock::now();

double nowMs() {
    return std::chrono::duration<double, std::milli>(Clock::now() - programStart).count();
}

// Defaults hold for options not on the command line; parse() then settles the values that depend
// on one another, such as chatters and ignoreAck against clients.
struct Options {
    int clients = 100;
    std::string server;
    int port = 0;
    pid_t pid = 0;
    std::string data;
    double idleSeconds = 10;
    // Negative means not given: number() refuses negative input, so -1 can come from this default
    // alone, and parse() replaces it with the smaller of clients and 100.
    int chatters = -1;
    int ignoreAck = 0;
    bool tempData = false;
    // Upper bound on players that are started but neither holding nor finished. It limits how many
    // connect and log in at once, not the total.
    int window = 200;
    double timeoutSeconds = 300;
    double thinkMs = 0;
    double restSeconds = 3;
    std::vector<std::string> serverArguments;
};

// Ends the process with status 2, apart from the 1 that main returns for a failed run. Being
// noreturn, it lets parse() carry on after a check without an else branch.
[[noreturn]] void usage(const char* why) {
    std::cerr << "server-load: " << why << "\n"
              << "usage: server-load [--clients N] [--server PATH | --port P --pid PID] [--data DIR]\n"
                 "                   [--idle-seconds S] [--chatters K] [--ignoreack A] [--tempdata 0|1]\n"
                 "                   [--window W] [--think-ms T] [--rest-seconds R] [--timeout-seconds T]\n"
                 "                   [-- server options...]\n";
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options options;
    options.server = systest::SystemSettings::serverPath();
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // Advances the loop's own i, so the word consumed as a value is not read again as an
        // option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(("missing value after " + word).c_str());
            return argv[++i];
        };
        // Takes whole, non-negative decimal numbers: "10x" leaves end on the x and is refused, as
        // are an empty word and "-5". The options in seconds therefore take whole seconds too,
        // although they are stored as doubles.
        auto number = [&]() -> long {
            const std::string text = value();
            char* end = nullptr;
            const long n = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || n < 0) usage(("not a number after " + word).c_str());
            return n;
        };
        if (word == "--clients")
            options.clients = static_cast<int>(number());
        else if (word == "--server")
            options.server = value();
        else if (word == "--port")
            options.port = static_cast<int>(number());
        else if (word == "--pid")
            options.pid = static_cast<pid_t>(number());
        else if (word == "--data")
            options.data = value();
        else if (word == "--idle-seconds")
            options.idleSeconds = static_cast<double>(number());
        else if (word == "--chatters")
            options.chatters = static_cast<int>(number());
        else if (word == "--ignoreack")
            options.ignoreAck = static_cast<int>(number());
        else if (word == "--tempdata")
            options.tempData = number() != 0;
        else if (word == "--window")
            options.window = std::max(1, static_cast<int>(number()));
        else if (word == "--timeout-seconds")
            options.timeoutSeconds = static_cast<double>(number());
        else if (word == "--think-ms")
            options.thinkMs = static_cast<double>(number());
        else if (word == "--rest-seconds")
            options.restSeconds = static_cast<double>(number());
        else if (word == "--") {
            // Everything after the bare "--" is kept for the server unread, so a server option may
            // share its name with one of ours.
            options.serverArguments.assign(argv + i + 1, argv + argc);
            break;
        } else
            usage(("unknown option " + word).c_str());
    }
    if (options.clients < 1) usage("--clients must be at least 1");
    // This must follow the option loop, since --clients may come after --chatters. With 40 clients
    // the default gives 40 chatters, with 500 it gives 100.
    if (options.chatters < 0) options.chatters = std::min(options.clients, 100);
    // Without this cap, asking for more ignoreack players than clients would make the index bound
    // used in main negative.
    options.ignoreAck = std::min(options.ignoreAck, options.clients);
    // A port means attaching to a server that is already running, and its processor and memory
    // figures are read by pid.
    if (options.port > 0 && options.pid <= 0)
        usage("--port needs --pid (for the processor and memory figures)");
    if (options.port == 0 && options.server.empty()) usage("no server binary: give --server");
    return options;
}

// Lifts the soft limit to the hard one, which needs no privilege. It runs before the server is
// started because a child process inherits its parent's limits. Falling short is a warning, not an
// end to the run.
void raiseOpenFileLimit(int needed) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < static_cast<rlim_t>(needed)) {
        std::cerr << "server-load: warning: the open-file limit " << limit.rlim_cur << " is below the "
                  << needed << " this run needs\n";
    }
}

// Pairs a usage reading with the time it was taken, so that cpuShare() divides by the time that
// really passed rather than by the planned length of a phase.
struct Sample {
    double wallMs = 0;
    systest::ServerProcess::Usage usage;
};

// Gives nothing when the usage cannot be read. The report tests for that and leaves out the
// sections that lack a reading.
std::optional<Sample> sample(const systest::ServerProcess& process) {
    auto usage = process.usage();
    if (!usage) return std::nullopt;
    return Sample{nowMs(), *usage};
}

// Processor share per thread between two readings, busiest first, one line each.
std::string threadShares(const std::vector<systest::ServerProcess::ThreadUsage>& from,
                         const std::vector<systest::ServerProcess::ThreadUsage>& to, double seconds) {
    std::vector<std::pair<double, std::string>> shares;
    for (const auto& thread : to) {
        // A thread missing from the first reading started in between, so its whole processor time
        // counts. Threads that ended before the second reading are not listed, since the loop goes
        // over the later one.
        double before = 0;
        for (const auto& earlier : from) {
            if (earlier.tid == thread.tid) before = earlier.cpuSeconds;
        }
        // For example, a thread that goes from 2.0 to 2.5 processor seconds over 10 s shows 5.00
        // %. Shares below 0.05 % are dropped to keep idle threads out of the list.
        const double share = seconds > 0 ? 100.0 * (thread.cpuSeconds - before) / seconds : 0;
        if (share >= 0.05) shares.emplace_back(share, thread.name + " " + std::to_string(thread.tid));
    }
    // Sorting through reverse iterators puts the largest share first; equal shares fall back to
    // the name, in descending order.
    std::sort(shares.rbegin(), shares.rend());
    std::string text;
    for (const auto& [share, name] : shares) {
        char line[160];
        std::snprintf(line, sizeof line, "      thread %-24s %6.2f %%\n", name.c_str(), share);
        text += line;
    }
    return text;
}

// 100 means one core fully used, so a server with several busy threads can exceed it: 3 processor
// seconds in 2 s of wall time give 150. A missing reading or an empty interval gives -1, which
// cannot be taken for a real share.
double cpuShare(const std::optional<Sample>& from, const std::optional<Sample>& to) {
    if (!from || !to || to->wallMs <= from->wallMs) return -1;
    return 100.0 * (to->usage.cpuSeconds - from->usage.cpuSeconds) / ((to->wallMs - from->wallMs) / 1000.0);
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    // One descriptor per player plus 256 to spare: 1000 clients ask for 1256.
    raiseOpenFileLimit(options.clients + 256);

    // Declared before process, so it is destroyed after it and the folder object outlives the one
    // for the server working inside it. It stays empty when --data names a folder, which is then
    // left in place.
    std::unique_ptr<systest::TemporaryFolder> scratch;
    std::string data = options.data;
    if (data.empty()) {
        scratch = std::make_unique<systest::TemporaryFolder>("vorlheim-load");
        data = scratch->sub("data", true);
    }
    // The server's own output goes beside its data folder, never into it.
    const std::string output = scratch ? scratch->sub("server-output.txt") : data + ".server-output.txt";
    systest::ServerProcess process(options.server, data, output);
    if (options.port > 0) {
        process.attach(options.pid, options.port);
    } else {
        // A value already in the environment is kept; the fixed one is set only when there is
        // none.
        if (!std::getenv("VORLHEIM_ADMIN_PASSWORD"))
            process.setEnvironment("VORLHEIM_ADMIN_PASSWORD", "load-admin");
        // Leaves 64 places beyond the players, up to 64000: 100 clients give 164. The user's own
        // server options are appended after this pair.
        std::vector<std::string> arguments{"-max", std::to_string(std::min(64000, options.clients + 64))};
        arguments.insert(arguments.end(), options.serverArguments.begin(), options.serverArguments.end());
        if (!process.start(arguments, 60000)) {
            std::cerr << "server-load: the server did not start\n" << process.output();
            return 1;
        }
    }
    const int port = process.port();
    std::cout << "server-load: " << options.clients << " clients, " << options.chatters << " chatters, "
              << options.ignoreAck << " saving with ignoreack" << (options.tempData ? " + tempdatasave" : "")
              << ", port " << port << ", server pid " << process.pid() << ", data " << data << std::endl;

    // Let the server settle, then take its resting figures.
    ::usleep(500 * 1000);
    // The resting figures are the baseline for the report: the login phase is counted from the end
    // of this interval, and memory per client is the growth over its RSS.
    const auto restStart = sample(process);
    const auto restThreadsStart = process.threadUsage();
    ::usleep(static_cast<useconds_t>(options.restSeconds * 1e6));
    const auto rest = sample(process);
    const auto restThreads = process.threadUsage();

    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    std::vector<LoadPlayer> players;
    players.reserve(static_cast<size_t>(options.clients));
    for (int i = 0; i < options.clients; ++i) {
        // Roles go by index: chatters are the first K players, ignoreack savers the last A. With
        // 100 clients and A = 10, players 90 to 99 save with ignoreack; large K and A can overlap
        // in one player.
        players.emplace_back(i, i < options.chatters, options.timeoutSeconds * 1000, options.thinkMs,
                             i >= options.clients - options.ignoreAck, options.tempData);
    }
    // These two vectors mirror what epoll holds for each player, -1 meaning no descriptor, so that
    // track() makes a system call only when something changed.
    std::vector<int> registeredFd(players.size(), -1);
    std::vector<uint32_t> registeredEvents(players.size(), 0);
    // Brings the epoll registration in line with a player's state. Call it after each call that
    // may change a player, such as start, onEvent, checkTimeout, release or tick; otherwise a
    // pending write might never be reported.
    auto track = [&](size_t i) {
        const int fd = players[i].isFinished() ? -1 : players[i].fd();
        // Write interest is set only while the player has something to send. A socket with room in
        // its buffer is ready for writing all the time, so a standing EPOLLOUT would make
        // epoll_wait return at once and spin the loop.
        const uint32_t events = EPOLLIN | (players[i].wantsWrite() ? EPOLLOUT : 0u);
        if (fd != registeredFd[i]) {
            // A closed descriptor leaves the set by itself; a new one (a reconnect) is added.
            registeredFd[i] = fd;
            registeredEvents[i] = 0;
            if (fd < 0) return;
            // The event carries the player's index rather than its descriptor, so the loop reaches
            // the player without a lookup.
            epoll_event entry{events, {.u64 = i}};
            ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &entry);
            registeredEvents[i] = events;
        } else if (fd >= 0 && events != registeredEvents[i]) {
            epoll_event entry{events, {.u64 = i}};
            ::epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &entry);
            registeredEvents[i] = events;
        }
    };

    LatencyTable latencies;
    const double roadStart = nowMs();
    size_t nextToStart = 0;
    // Counts started players that are still on their way to the hold. Those holding or finished
    // free their place in the window, so the next ones can start.
    auto inFlight = [&] {
        size_t count = 0;
        for (size_t i = 0; i < nextToStart; ++i) {
            const auto step = players[i].getStep();
            if (!players[i].isFinished() && step != LoadPlayer::Step::Holding) ++count;
        }
        return count;
    };
    bool released = false;
    std::optional<Sample> loggedInSample, idleStart, idleEnd, roadEnd;
    std::vector<systest::ServerProcess::ThreadUsage> idleThreadsStart, idleThreadsEnd;
    double lastLoginMs = roadStart;
    double nextTimeoutCheck = 0;
    double nextCount = 0;
    size_t runningInFlight = 0;
    // A single wait returns at most 1024 events. Registration is level-triggered, so sockets
    // beyond that stay ready and come up in a later wait.
    std::vector<epoll_event> events(1024);

    while (true) {
        // Start players while the window has room: a connecting crowd beyond the backlog only waits in SYN
        // retries.
        const bool countNow = nowMs() >= nextCount;
        // Scans over all players run at most once every 10 ms. Doing them after each batch of
        // events would cost time proportional to the number of players and disturb the latencies
        // being measured.
        if (countNow) nextCount = nowMs() + 10;
        if (!released && countNow) {
            runningInFlight = inFlight();
            while (nextToStart < players.size() && runningInFlight < static_cast<size_t>(options.window)) {
                players[nextToStart].start(port, nowMs());
                track(nextToStart);
                ++nextToStart;
                // Counted by hand inside the loop, as a fresh scan for each start would be
                // quadratic. The next scan corrects the figure when a player has meanwhile failed
                // or arrived.
                ++runningInFlight;
            }
        }
        // The 20 ms limit keeps starts, ticks and timeout checks going when no socket has anything
        // to report.
        const int ready = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 20);
        const double now = nowMs();
        for (int e = 0; e < ready; ++e) {
            const size_t i = events[static_cast<size_t>(e)].data.u64;
            const uint32_t flags = events[static_cast<size_t>(e)].events;
            // Hang-ups and errors are reported by epoll without being asked for, so they are
            // passed on as readable and the player gets called for them.
            players[i].onEvent((flags & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0, (flags & EPOLLOUT) != 0, now,
                               latencies);
            track(i);
        }
        if (now >= nextTimeoutCheck) {
            nextTimeoutCheck = now + 500;
            for (size_t i = 0; i < nextToStart; ++i) {
                players[i].checkTimeout(now);
                track(i);
            }
            if (!process.isRunning()) {
                std::cerr << "server-load: the server ended (" << process.exitDescription() << ")\n";
                // Leaves with the readings taken so far. Phases not reached keep empty samples and
                // are skipped in the report.
                break;
            }
        }
        if (!released) {
            if (!countNow) continue;
            // Players not yet started also hold up the idle phase. Failed ones do not, otherwise a
            // single failure would block the release for good.
            bool allArrived = nextToStart == players.size();
            for (size_t i = 0; allArrived && i < players.size(); ++i) {
                allArrived = players[i].isFinished() || players[i].getStep() == LoadPlayer::Step::Holding;
            }
            if (!allArrived) continue;
            for (const auto& player : players) lastLoginMs = std::max(lastLoginMs, player.loginAtMs());
            loggedInSample = sample(process);
            // Every player is logged in (or has failed) and idle: measure the idle cost, then release them
            // all.
            idleStart = sample(process);
            idleThreadsStart = process.threadUsage();
            // Messages are still taken in while idling, but no player is ticked or released until
            // the time is up, so the figures show the cost of connected players at rest.
            const double idleUntil = nowMs() + options.idleSeconds * 1000;
            while (nowMs() < idleUntil) {
                const int n = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 100);
                for (int e = 0; e < n; ++e) {
                    const size_t i = events[static_cast<size_t>(e)].data.u64;
                    players[i].onEvent(true, (events[static_cast<size_t>(e)].events & EPOLLOUT) != 0, nowMs(),
                                       latencies);
                    track(i);
                }
            }
            idleEnd = sample(process);
            idleThreadsEnd = process.threadUsage();
            // From here on the loop starts no more players and takes the ticking branch below.
            released = true;
            for (size_t i = 0; i < players.size(); ++i) {
                players[i].release(nowMs());
                track(i);
            }
            // The time in now dates from before the idle phase, so ticking waits for the next
            // pass, which reads the clock afresh.
            continue;
        }
        if (!countNow) continue;
        for (size_t i = 0; i < players.size(); ++i) {
            players[i].tick(now);
            track(i);
        }
        if (std::all_of(players.begin(), players.end(), [](const LoadPlayer& p) { return p.isFinished(); }))
            break;
    }
    roadEnd = sample(process);
    const double roadEndMs = nowMs();

    // Report.
    size_t done = 0, loggedIn = 0;
    std::vector<std::string> failures;
    long relays = 0;
    for (const auto& player : players) {
        if (player.getStep() == LoadPlayer::Step::Done) ++done;
        if (player.hasLoggedIn()) ++loggedIn;
        if (player.getStep() == LoadPlayer::Step::Failed) failures.push_back(player.failure());
        relays += player.relaysSeen();
    }
    std::printf(
        "\nplayers: %d, logged in: %zu, finished the road: %zu, failed: %zu, relayed chat received: %ld\n",
        options.clients, loggedIn, done, failures.size(), relays);
    // Runs from the first start to the latest login, including waits for room in the window. It is
    // zero when nobody logged in, and the rate is then printed as 0.
    const double loginSpan = (lastLoginMs - roadStart) / 1000.0;
    std::printf("think time after the hold: %.0f ms (0.5 to 1.5 times, before each step)\n", options.thinkMs);
    std::printf("logins: %zu in %.2f s = %.1f logins/s (connect to last login, window %d)\n", loggedIn,
                loginSpan, loginSpan > 0 ? static_cast<double>(loggedIn) / loginSpan : 0.0, options.window);
    std::printf("\n%-16s %8s %10s %10s %10s\n", "round trip", "count", "median ms", "p99 ms", "max ms");
    for (const auto& type : latencies.types()) {
        const auto s = latencies.summary(type);
        std::printf("%-16s %8zu %10.1f %10.1f %10.1f\n", type.c_str(), s.count, s.median, s.p99, s.max);
    }
    std::printf("\nserver (pid %d):\n", static_cast<int>(process.pid()));
    if (rest) {
        std::printf("  at rest, no clients (%.0f s):   CPU %6.2f %% of one core, RSS %7.1f MiB\n",
                    options.restSeconds, cpuShare(restStart, rest), rest->usage.rssKiB / 1024.0);
        std::printf("%s", threadShares(restThreadsStart, restThreads, options.restSeconds).c_str());
    }
    if (rest && loggedInSample) {
        std::printf("  login phase:                   CPU %6.1f %% of one core\n",
                    cpuShare(rest, loggedInSample));
    }
    if (idleStart && idleEnd) {
        // Memory per client is the RSS growth since rest, shared among those who logged in: a rise
        // of 102400 KiB with 1000 players is 102.4 KiB each.
        std::printf(
            "  %zu logged in, idle %.0f s:  CPU %6.2f %% of one core, RSS %7.1f MiB (%.1f KiB per client)\n",
            loggedIn, options.idleSeconds, cpuShare(idleStart, idleEnd), idleEnd->usage.rssKiB / 1024.0,
            rest && loggedIn ? static_cast<double>(idleEnd->usage.rssKiB - rest->usage.rssKiB) /
                                   static_cast<double>(loggedIn)
                             : 0.0);
        // Divides by the measured length of the phase, as the last wait can run past the planned
        // end.
        std::printf("%s", threadShares(idleThreadsStart, idleThreadsEnd,
                                       (idleEnd->wallMs - idleStart->wallMs) / 1000.0)
                              .c_str());
    }
    if (idleEnd && roadEnd) {
        std::printf("  rest of the road (%.1f s):     CPU %6.1f %% of one core, peak RSS %7.1f MiB\n",
                    (roadEndMs - idleEnd->wallMs) / 1000.0, cpuShare(idleEnd, roadEnd),
                    roadEnd->usage.peakRssKiB / 1024.0);
    }
    // Prints the first 20 failures at most; the summary line above has the full count.
    for (size_t i = 0; i < failures.size() && i < 20; ++i) std::printf("failure: %s\n", failures[i].c_str());
    ::close(epoll);
    // Success needs every player at the end of its road. A player cut off midway when the server
    // ended has not failed but is not done either, so the count is tested as well.
    return failures.empty() && done == players.size() ? 0 : 1;
}
