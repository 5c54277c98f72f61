// Process: ends the process with a status from any thread, the dispatcher thread included, without running
// static destructors or joining any thread (so no thread ever joins itself on the way out).
//
// exit() writes the drawing trace (while "-trace" is on), flushes the diagnostic output, stdout and stderr,
// then calls std::_Exit. Tests replace the final step with setExitHook(); exit() then calls the hook and
// returns to its caller. Any thread may call either.
#pragma once

#include <functional>

namespace kavro::util {

class Process {
  public:
    using ExitHook = std::function<void(int status)>;

    // Ends the process with status (or, with a hook set, flushes and calls the hook).
    static void exit(int status);
    // Replaces the final std::_Exit; an empty hook restores it.
    static void setExitHook(ExitHook hook);
};

}  // namespace kavro::util
