// Helpers shared by the tests of the thread layer, the dispatcher and the timers: a thread running a
// function, a bounded poll, a controllable back-off sleep, a frozen wall clock and a capture of the
// diagnostic output.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "kavro/util/Clock.h"
#include "kavro/util/Debugger.h"
#include "kavro/util/EventDispatcher.h"
#include "kavro/util/Thread.h"

namespace eventtest {

// Polls cond every 2 ms for up to 5 s; true when it became true.
inline bool waitUntil(const std::function<bool()>& cond) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class FunctionThread : public kavro::util::Thread {
  public:
    explicit FunctionThread(std::function<void()> body) : body(std::move(body)) {}
    ~FunctionThread() override { join(); }

  protected:
    void run() override { body(); }

  private:
    std::function<void()> body;
};

// A back-off sleep for EventDispatcher that records every requested sleep and lets only as many of them
// return as the test allows; a waiting sleep is broken by interrupting the dispatcher.
class SleepGate {
  public:
    kavro::util::EventDispatcher::BackOffSleep sleeper() {
        return [this](int32_t ms) { sleep(ms); };
    }
    // Lets n more sleeps return.
    void allow(size_t n) {
        std::lock_guard<std::mutex> hold(monitor);
        allowed += n;
        changed.notify_all();
    }
    // Lets every sleep return (after a real 1 ms pause, so that an idle dispatcher does not spin).
    void open() { allow(std::numeric_limits<size_t>::max() / 2); }
    // Waits until at least n sleeps were requested.
    bool waitForSleeps(size_t n) {
        return waitUntil([&] { return count() >= n; });
    }
    size_t count() {
        std::lock_guard<std::mutex> hold(monitor);
        return sleeps.size();
    }
    std::vector<int32_t> recorded() {
        std::lock_guard<std::mutex> hold(monitor);
        return sleeps;
    }
    // Waits until two more sleeps were requested: every pass that began before this call has ended, and one
    // full idle pass began after it.
    bool settle() { return waitForSleeps(count() + 2); }

  private:
    void sleep(int32_t ms) {
        std::unique_lock<std::mutex> lock(monitor);
        sleeps.push_back(ms);
        const size_t mine = sleeps.size();
        changed.notify_all();
        while (allowed < mine) kavro::util::Thread::wait(changed, lock);
        lock.unlock();
        kavro::util::Thread::sleep(1);
    }

    std::mutex monitor;
    std::condition_variable_any changed;
    std::vector<int32_t> sleeps;
    size_t allowed = 0;
};

// The wall clock frozen at a value the test moves; restored on destruction.
class FakeClock {
  public:
    FakeClock() {
        now = 1'000'000;
        kavro::util::Clock::setSource([] { return now.load(); });
    }
    ~FakeClock() { kavro::util::Clock::reset(); }
    void advance(int64_t ms) { now += ms; }
    void set(int64_t ms) { now = ms; }
    int64_t get() const { return now; }

  private:
    static inline std::atomic<int64_t> now{0};
};

// Diagnostic output at a level into a private file, restored on destruction.
class DebugCapture {
  public:
    explicit DebugCapture(int32_t level) {
        dir = std::filesystem::temp_directory_path() / ("events-" + std::to_string(::getpid()) + "-" +
                                                        std::to_string(reinterpret_cast<uintptr_t>(this)));
        std::filesystem::create_directories(dir);
        file = (dir / "debug.txt").string();
        kavro::util::Debugger::setOutputStream(file);
        kavro::util::Debugger::setDebugLevel(level);
    }
    ~DebugCapture() {
        kavro::util::Debugger::closeOutputStream();
        kavro::util::Debugger::setDebugLevel(kavro::util::Debugger::SILENT);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string text() {
        std::fflush(kavro::util::Debugger::getOutputStream());
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    size_t occurrences(const std::string& needle) {
        const std::string all = text();
        size_t found = 0;
        for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++found;
        return found;
    }
    const std::string& path() const { return file; }

  private:
    std::filesystem::path dir;
    std::string file;
};

}  // namespace eventtest
