// FrozenClock: stops the library clock at fakeNow for the lifetime of the object, so tests set the time
// themselves instead of waiting. The clock source is process-wide: one FrozenClock at a time, set and read
// from the test's thread (the library may read the time from any thread).
#pragma once

#include <atomic>
#include <cstdint>

#include "kavro/util/Clock.h"

namespace testclock {

inline std::atomic<int64_t> fakeNow{1'000'000};

struct FrozenClock {
    explicit FrozenClock(int64_t start = 1'000'000) {
        fakeNow = start;
        kavro::util::Clock::setSource([] { return fakeNow.load(); });
    }
    ~FrozenClock() { kavro::util::Clock::reset(); }
    FrozenClock(const FrozenClock&) = delete;
    FrozenClock& operator=(const FrozenClock&) = delete;
    void set(int64_t now) { fakeNow = now; }
};

}  // namespace testclock
