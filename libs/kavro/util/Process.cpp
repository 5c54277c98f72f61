/*
 * Writes out the trace and the diagnostic output, then flushes the C++ and C streams, before the
 * hook or std::_Exit gets the status.
 */
#include "kavro/util/Process.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <utility>

#include "kavro/util/Debugger.h"
#include "kavro/util/RenderTrace.h"

namespace kavro::util {

namespace {

std::mutex hookGuard;
Process::ExitHook exitHook;

}  // namespace

void Process::exit(int status) {
    RenderTrace::write();
    Debugger::closeOutputStream();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ExitHook hook;
    {
        // The hook is copied and called after unlocking, so it may itself call setExitHook without
        // deadlock.
        std::lock_guard<std::mutex> hold(hookGuard);
        hook = exitHook;
    }
    if (hook) {
        hook(status);
        return;
    }
    std::_Exit(status);
}

void Process::setExitHook(ExitHook hook) {
    std::lock_guard<std::mutex> hold(hookGuard);
    exitHook = std::move(hook);
}

}  // namespace kavro::util
