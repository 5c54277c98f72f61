// ProcessListener: receives the ProcessEvents of a ShellProcess: STARTED on the thread that calls execute,
// the start-up failure on the thread that builds the runner, and lines and STOPPED on the runner's two
// reader threads. Deliveries of one runner never overlap. The runner does not own its listener.
#pragma once

#include "kavro/util/ProcessEvent.h"

namespace kavro::util {

class ProcessListener {
  public:
    virtual ~ProcessListener() = default;
    virtual void handleProcessEvent(const ProcessEvent& event) = 0;
};

}  // namespace kavro::util
