// shell_bench: a shell that writes faster than its listener takes the lines. The command prints "go" on
// standard output and then N numbered lines on standard error; the listener spends 300 ms on "go" and the
// given delay on every other line. After the watch time the program reports how many lines the listener
// has had, the growth of its peak resident memory, and how long close() takes and how many lines still
// reach the listener after close() began.
//
//   shell_bench [--lines N] [--delay-us D] [--watch-seconds T] [--close-limit-seconds L]
//   (defaults: 1000000 lines, 1000 us, 3 s, 60 s)
//
// A close() that has not returned after the limit is reported as such and the program ends there.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "kavro/util/ProcessEvent.h"
#include "kavro/util/ProcessListener.h"
#include "kavro/util/ShellProcess.h"

using kavro::util::ProcessEvent;
using kavro::util::ShellProcess;
using Clock = std::chrono::steady_clock;

namespace {

// A field of /proc/self/status in kB ("VmHWM", "VmRSS").
long statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
    }
    return -1;
}

class SlowListener : public kavro::util::ProcessListener {
  public:
    explicit SlowListener(int delayUs) : delay(delayUs) {}
    void handleProcessEvent(const ProcessEvent& event) override {
        if (event.getID() != ProcessEvent::LINE_READ) return;
        if (closing) ++afterClose;
        if (event.getData() == "go") {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return;
        }
        if (event.getData().find(' ') != std::string::npos) return;  // the command line
        ++lines;
        if (delay > 0) std::this_thread::sleep_for(std::chrono::microseconds(delay));
    }
    const int delay;
    std::atomic<long> lines{0};
    std::atomic<bool> closing{false};
    std::atomic<long> afterClose{0};
};

long argument(int argc, char** argv, const char* name, long fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) return std::atol(argv[i + 1]);
    }
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const long lines = argument(argc, argv, "--lines", 1'000'000);
    const long delayUs = argument(argc, argv, "--delay-us", 1000);
    const long watchSeconds = argument(argc, argv, "--watch-seconds", 3);
    const long closeLimit = argument(argc, argv, "--close-limit-seconds", 60);

    const long baseline = statusKb("VmHWM");
    SlowListener listener(static_cast<int>(delayUs));
    auto shell = std::make_unique<ShellProcess>(&listener);
    shell->execute(std::vector<std::string>{"echo go; sleep 0.05; seq " + std::to_string(lines) + " 1>&2"});
    std::this_thread::sleep_for(std::chrono::seconds(watchSeconds));
    const long delivered = listener.lines;
    const long peak = statusKb("VmHWM");

    listener.closing = true;
    std::mutex guard;
    std::condition_variable changed;
    bool closed = false;
    const auto begin = Clock::now();
    std::thread closer([&] {
        shell->close();
        std::lock_guard lock(guard);
        closed = true;
        changed.notify_all();
    });
    bool returned;
    {
        std::unique_lock lock(guard);
        returned = changed.wait_for(lock, std::chrono::seconds(closeLimit), [&] { return closed; });
    }
    const double closeMs = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();

    std::printf("lines written %ld, listener delay %ld us, watched %ld s\n", lines, delayUs, watchSeconds);
    std::printf("lines delivered before close: %ld\n", delivered);
    std::printf("peak resident memory: %.1f MB at start, %.1f MB after the watch (+%.1f MB)\n",
                baseline / 1024.0, peak / 1024.0, (peak - baseline) / 1024.0);
    if (!returned) {
        std::printf("close(): still running after %ld s, %ld lines delivered after it began\n", closeLimit,
                    listener.afterClose.load());
        std::fflush(stdout);
        std::_Exit(0);
    }
    closer.join();
    std::printf("close(): %.0f ms, %ld lines delivered after it began\n", closeMs,
                listener.afterClose.load());
    shell.reset();
    return 0;
}
