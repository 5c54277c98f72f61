// disk-floor: the least a store that answers a save only once it is durable can pay on this disk. Saves of
// a given size arrive at random (a Poisson stream) at a given rate for a given time; each group of saves
// arrived while the last group was being made durable is appended to one log file in a single write and
// made durable with one fdatasync, group after group, as a write-ahead log with group commit does. The log
// is preallocated, written and synced beforehand, so a group costs one data write and one cache flush of the
// device and no change of the file's metadata. Each save is timed from its arrival to the end of its group's
// sync; the median, 90th and 99th percentiles and the largest are printed.
//
//   disk-floor [--size BYTES] [--rate PER_SECOND] [--seconds S] [--folder DIR] [--seed N]
//
// Defaults: 3072 bytes (a hero save), 2000 a second (the saves of 10,000 players), 10 seconds, the folder
// $TMPDIR or /tmp (where server-load makes its data folder), seed 1. The log (twice the bytes of one second
// of saves, at least 64 MiB, written round and round) is removed at the end. Run it alone and beside
// bench/server-load/disk-writer.sh on the same file system to see what the other writer adds to the floor;
// bench/server-load/beside-writer.sh runs it before and after a load run beside the writer.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    size_t size = 3072;
    double rate = 2000;
    double seconds = 10;
    std::string folder;
    uint64_t seed = 1;
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(
        stderr,
        "disk-floor: %s\n"
        "usage: disk-floor [--size BYTES] [--rate PER_SECOND] [--seconds S] [--folder DIR] [--seed N]\n",
        why);
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options options;
    const char* temporary = std::getenv("TMPDIR");
    options.folder = temporary && *temporary ? temporary : "/tmp";
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "-h" || word == "--help") usage("the floor of durable saves on this disk");
        if (i + 1 >= argc) usage(("missing value after " + word).c_str());
        const std::string value = argv[++i];
        char* end = nullptr;
        if (word == "--size") {
            options.size = std::strtoul(value.c_str(), &end, 10);
        } else if (word == "--rate") {
            options.rate = std::strtod(value.c_str(), &end);
        } else if (word == "--seconds") {
            options.seconds = std::strtod(value.c_str(), &end);
        } else if (word == "--seed") {
            options.seed = std::strtoull(value.c_str(), &end, 10);
        } else if (word == "--folder") {
            options.folder = value;
            continue;
        } else {
            usage(("unknown option " + word).c_str());
        }
        if (!end || *end != '\0') usage(("not a number: " + value).c_str());
    }
    if (options.size == 0 || options.rate <= 0 || options.seconds <= 0)
        usage("size, rate and seconds must be > 0");
    return options;
}

std::string logPath;

void removeLog(int) {
    if (!logPath.empty()) ::unlink(logPath.c_str());
    std::_Exit(1);
}

bool writeAll(int fd, const char* data, size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, size, offset);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
        offset += written;
    }
    return true;
}

double percentile(const std::vector<double>& sorted, double share) {
    if (sorted.empty()) return 0;
    const size_t at =
        std::min(sorted.size() - 1, static_cast<size_t>(share * static_cast<double>(sorted.size())));
    return sorted[at];
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    logPath = options.folder + "/disk-floor." + std::to_string(::getpid()) + ".log";
    ::signal(SIGINT, removeLog);
    ::signal(SIGTERM, removeLog);
    ::signal(SIGHUP, removeLog);

    // The log: written whole and synced first, so that an append later changes no metadata.
    const size_t perSecond = static_cast<size_t>(options.size * options.rate);
    const size_t logSize = std::max<size_t>(64u << 20, 2 * perSecond) / options.size * options.size;
    const int fd = ::open(logPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror(logPath.c_str());
        return 1;
    }
    {
        const std::vector<char> zeros(1 << 20, 0);
        for (size_t at = 0; at < logSize; at += zeros.size()) {
            if (!writeAll(fd, zeros.data(), std::min(zeros.size(), logSize - at), static_cast<off_t>(at))) {
                std::perror(logPath.c_str());
                removeLog(0);
            }
        }
        if (::fsync(fd) != 0) {
            std::perror(logPath.c_str());
            removeLog(0);
        }
    }

    // The arrivals, in seconds from the start: exponential gaps of mean 1 / rate.
    std::mt19937_64 random(options.seed);
    std::exponential_distribution<double> gap(options.rate);
    std::vector<double> arrivals;
    arrivals.reserve(static_cast<size_t>(options.rate * options.seconds * 1.1) + 16);
    for (double at = gap(random); at < options.seconds; at += gap(random)) arrivals.push_back(at);

    std::vector<char> group;
    std::vector<double> latencies;
    latencies.reserve(arrivals.size());
    size_t next = 0;
    size_t groups = 0;
    size_t largest = 0;
    off_t offset = 0;
    const Clock::time_point start = Clock::now();
    auto elapsed = [&start] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    while (next < arrivals.size()) {
        double now = elapsed();
        if (arrivals[next] > now) {
            std::this_thread::sleep_for(std::chrono::duration<double>(arrivals[next] - now));
            now = elapsed();
        }
        // Every save arrived by now goes into this group.
        size_t end = next;
        while (end < arrivals.size() && arrivals[end] <= now) ++end;
        const size_t count = end - next;
        group.assign(count * options.size, 'x');
        if (static_cast<size_t>(offset) + group.size() > logSize) offset = 0;
        if (!writeAll(fd, group.data(), group.size(), offset) || ::fdatasync(fd) != 0) {
            std::perror(logPath.c_str());
            removeLog(0);
        }
        offset += static_cast<off_t>(group.size());
        const double durable = elapsed();
        for (size_t i = next; i < end; ++i) latencies.push_back((durable - arrivals[i]) * 1000.0);
        next = end;
        ++groups;
        largest = std::max(largest, count);
    }
    const double took = elapsed();
    ::close(fd);
    ::unlink(logPath.c_str());

    std::sort(latencies.begin(), latencies.end());
    std::printf(
        "disk-floor: %zu-byte saves at %.0f/s for %.0f s (%zu saves in %.1f s, %zu groups, %.1f saves "
        "a group on average, %zu at most)\n",
        options.size, options.rate, options.seconds, latencies.size(), took, groups,
        groups ? static_cast<double>(latencies.size()) / static_cast<double>(groups) : 0.0, largest);
    std::printf("disk-floor: arrival to durable, ms: median %.2f  p90 %.2f  p99 %.2f  max %.2f\n",
                percentile(latencies, 0.5), percentile(latencies, 0.9), percentile(latencies, 0.99),
                latencies.empty() ? 0.0 : latencies.back());
    return 0;
}
