// Clock: the process-wide wall clock in milliseconds since the epoch.
//
// Everything that stamps or schedules by wall-clock time (event due times, identifiers, the store's log)
// reads it here, so tests can freeze it or move it back. Any thread may call currentTimeMillis(); setSource()
// and reset() are meant for tests and take effect for all threads at once.
#pragma once

#include <cstdint>

namespace kavro::util {

class Clock {
  public:
    using Source = int64_t (*)();

    // Wall clock (system_clock) unless a source is set.
    static int64_t currentTimeMillis();

    // Replaces the clock with a captureless function (a test reads a global atomic, say). nullptr resets.
    static void setSource(Source source);

    // Back to the system clock.
    static void reset();
};

}  // namespace kavro::util
