/*
 * Reads the time through one atomic function pointer shared by all threads; null selects
 * system_clock.
 */
#include "kavro/util/Clock.h"

#include <atomic>
#include <chrono>

namespace kavro::util {

namespace {
std::atomic<Clock::Source> source{nullptr};
}

int64_t Clock::currentTimeMillis() {
    // Loaded once, so a concurrent reset cannot turn the pointer null between test and call.
    Source s = source.load(std::memory_order_acquire);
    if (s != nullptr) return s();
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void Clock::setSource(Source s) {
    source.store(s, std::memory_order_release);
}

void Clock::reset() {
    source.store(nullptr, std::memory_order_release);
}

}  // namespace kavro::util
