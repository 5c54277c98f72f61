// InterruptedException: thrown when a thread's interruption mark breaks (or forbids) a sleep or a monitor
// wait. Whoever throws it has already consumed the mark; a catcher that cannot act on it may restore the mark
// with Thread::interruptCurrent(). A plain value, safe to copy and throw on any thread.
#pragma once

#include <stdexcept>

namespace kavro::util {

class InterruptedException : public std::runtime_error {
  public:
    InterruptedException();
};

}  // namespace kavro::util
